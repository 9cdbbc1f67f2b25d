#include "vandrel/host/os_error.h"

#include <fmt/format.h>

#include <cstring>

namespace vandrel::host {

std::string os_error_text(int error_number) {
  // strerrordesc_np is locale-independent and thread-safe, unlike strerror.
  const char* description = strerrordesc_np(error_number);
  if (description == nullptr) return fmt::format("Unknown error {} (os error {})", error_number, error_number);
  return fmt::format("{} (os error {})", description, error_number);
}

}  // namespace vandrel::host
