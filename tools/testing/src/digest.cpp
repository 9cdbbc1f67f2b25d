/*
 * Hashes with OpenSSL's one-shot SHA256 and writes each digest byte as two lower-case hex digits,
 * high nibble first.
 */
#include "vandrel/testing/digest.h"

#include <openssl/sha.h>

namespace vandrel::testing {

std::string sha256_hex(std::span<const std::byte> bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // 32 digest bytes give 64 characters.
  hex.reserve(2 * sizeof digest);
  for (const unsigned char c : digest) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

}  // namespace vandrel::testing
