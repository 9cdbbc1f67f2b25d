/*
 * Makes random identifiers and the digest of a Basic credential: a version-4 UUID from kernel
 * randomness, and SHA-256 over the base64 of "user:token", the text a Basic Authorization header
 * carries.
 */
#include "vandrel/drive/drive_credential.h"

#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>

#include <fmt/format.h>

#include "vandrel/block/base64.h"
#include "vandrel/host/os_error.h"
#include "vandrel/host/secure_zeroize.h"

namespace vandrel::drive {

std::expected<std::string, std::string> random_uuid_v4(bool hyphens) {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom can fill less than asked or be interrupted, so the loop resumes from where it
  // stopped.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::unexpected(host::os_error_text(errno));
    filled += static_cast<std::size_t>(got);
  }
  // These two bytes mark the value as a version-4 UUID of the standard variant.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 form of 36 characters; without them
    // the text is 32.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

std::array<std::byte, 32> basic_credential_digest(std::string_view user, std::string_view token) {
  std::string plain = fmt::format("{}:{}", user, token);
  std::string encoded = block::encode_base64(std::as_bytes(std::span(plain.data(), plain.size())));
  std::array<std::byte, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  // Both copies of the secret are wiped before returning, so only the digest leaves.
  host::secure_zeroize(encoded.data(), encoded.size());
  host::secure_zeroize(plain.data(), plain.size());
  return digest;
}

}  // namespace vandrel::drive
