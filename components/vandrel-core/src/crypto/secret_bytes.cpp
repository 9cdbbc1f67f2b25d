/*
 * Wipes held secret bytes before their storage is released: on destruction, on clear, and before a
 * move assignment replaces them.
 */
#include "vandrel/core/crypto/secret_bytes.h"

#include "vandrel/host/secure_zeroize.h"

namespace vandrel::core {

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

SecretBytes::~SecretBytes() { host::secure_zeroize(bytes_); }

void SecretBytes::clear() noexcept {
  host::secure_zeroize(bytes_);
  bytes_.clear();
}

}  // namespace vandrel::core
