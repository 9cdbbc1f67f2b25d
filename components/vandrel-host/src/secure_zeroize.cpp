#include "vandrel/host/secure_zeroize.h"

#include <string.h>

namespace vandrel::host {

void secure_zeroize(void* data, std::size_t length) noexcept {
  if (length == 0) return;
#if defined(__GLIBC__)
  // glibc guarantees explicit_bzero is never elided as a dead store.
  explicit_bzero(data, length);
#else
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = 0;
#endif
}

}  // namespace vandrel::host
