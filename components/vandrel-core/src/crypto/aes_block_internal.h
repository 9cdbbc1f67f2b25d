#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <openssl/aes.h>

#include "vandrel/host/bytes.h"

namespace vandrel::core::crypto_internal {

inline constexpr std::size_t kAesBlock = 16;

// One AES key, expanded for encryption and for decryption. A plain value: it
// holds no pointer or library context, so copying it is a copy of the round
// keys, and any number of threads may use one object at once. The rounds run
// on the CPU's AES instructions where it has them, and through OpenSSL's AES
// block functions otherwise. Wipes its round keys when dropped.
class AesKey {
 public:
  // 16 bytes (AES-128) or 32 bytes (AES-256); any other length is nothing.
  [[nodiscard]] static std::optional<AesKey> create(host::Bytes key);
  // The same, on OpenSSL's AES block functions even where the CPU has AES
  // instructions; tests compare the two paths.
  [[nodiscard]] static std::optional<AesKey> create_portable(host::Bytes key);

  AesKey(const AesKey&) = default;
  AesKey& operator=(const AesKey&) = default;
  ~AesKey();

  [[nodiscard]] int rounds() const { return rounds_; }
  [[nodiscard]] bool uses_cpu_instructions() const { return cpu_; }

  // `blocks` 16-byte blocks from `in` to `out`; the two may be the same.
  void encrypt(const std::byte* in, std::byte* out, std::size_t blocks) const;
  void decrypt(const std::byte* in, std::byte* out, std::size_t blocks) const;

  // Round keys in the layout of the CPU path: encryption keys 0..rounds, and
  // decryption keys in the order the decryption rounds use them.
  [[nodiscard]] const std::byte* encryption_round_keys() const { return encrypt_keys_.data(); }
  [[nodiscard]] const std::byte* decryption_round_keys() const { return decrypt_keys_.data(); }

 private:
  AesKey() = default;
  // `key` is 16 or 32 bytes.
  static AesKey build_from(host::Bytes key, bool cpu);

  static constexpr std::size_t kScheduleBytes = 15 * kAesBlock;

  alignas(16) std::array<std::byte, kScheduleBytes> encrypt_keys_{};
  alignas(16) std::array<std::byte, kScheduleBytes> decrypt_keys_{};
  AES_KEY library_encrypt_{};
  AES_KEY library_decrypt_{};
  int rounds_ = 0;
  bool cpu_ = false;
};

// Whether this CPU runs AES (and the carry-less multiply) in hardware.
[[nodiscard]] bool cpu_has_aes();

}  // namespace vandrel::core::crypto_internal
