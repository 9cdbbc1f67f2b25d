#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "vandrel/core/base/error.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

// Encrypted volume data is addressed in units of this many bytes.
inline constexpr std::size_t kXtsDataUnitSize = 512;

enum class XtsKind { aes128, aes256 };

namespace crypto_internal {
struct XtsState;
}

// The two expanded AES keys of XTS: the data key, set up for decryption, and
// the tweak key, set up for encryption. Immutable once made: copies share the
// expanded keys, and any number of threads decrypt through one object at once.
// The expanded keys are wiped when the last copy is dropped.
class XtsCiphers {
 public:
  // Both keys are 16 bytes for aes128 and 32 for aes256; other lengths are
  // DecryptionFailed.
  [[nodiscard]] static ApfsResult<XtsCiphers> create(XtsKind kind, host::Bytes data_key, host::Bytes tweak_key);

  [[nodiscard]] XtsKind kind() const { return kind_; }

 private:
  XtsCiphers(XtsKind kind, std::shared_ptr<const crypto_internal::XtsState> state);

  XtsKind kind_;
  std::shared_ptr<const crypto_internal::XtsState> state_;

  friend ApfsResult<void> xts_decrypt_with_ciphers(const XtsCiphers&, std::uint64_t, std::size_t, host::MutableBytes);
  friend struct crypto_internal::XtsState;
};

// XTS-AES decryption in place, without ciphertext stealing. The buffer is cut
// into data units of `unit_size` bytes (the last may be shorter), numbered
// from `first_unit`; the tweak of unit i is the tweak key's encryption of
// first_unit + i as a 16-byte little-endian number. Bytes of a unit after its
// last whole 16-byte block are left as they are; an empty buffer or a unit size
// under 16 changes nothing. Never fails; the result type is kept for callers
// that chain it with reads.
[[nodiscard]] ApfsResult<void> xts_decrypt_with_ciphers(const XtsCiphers& ciphers, std::uint64_t first_unit,
                                                        std::size_t unit_size, host::MutableBytes buffer);

// The same with AES-128 ciphers made from 16-byte keys for this one call.
[[nodiscard]] ApfsResult<void> aes128_xts_decrypt_units(host::Bytes data_key, host::Bytes tweak_key,
                                                        std::uint64_t first_unit, std::size_t unit_size,
                                                        host::MutableBytes buffer);

// An unlocked volume's key: AES-128-XTS from 32 bytes or AES-256-XTS from 64,
// the first half the data key and the second half the tweak key. It keeps its
// raw bytes, wiped when dropped. Copies share the expanded AES keys, so
// handing a key to each new volume view costs no key setup.
class VolumeCryptoKey {
 public:
  // Takes the key bytes and always wipes `raw` (the key keeps its own copy).
  // A length other than 32 or 64 is DecryptionFailed.
  [[nodiscard]] static ApfsResult<VolumeCryptoKey> from_bytes(host::MutableBytes raw);

  VolumeCryptoKey(const VolumeCryptoKey& other) = default;
  VolumeCryptoKey& operator=(const VolumeCryptoKey& other);
  VolumeCryptoKey(VolumeCryptoKey&& other) noexcept;
  VolumeCryptoKey& operator=(VolumeCryptoKey&& other) noexcept;
  ~VolumeCryptoKey();

  [[nodiscard]] XtsKind kind() const { return ciphers_.kind(); }

  // Decrypts 512-byte data units in place, the first numbered `first_unit`.
  [[nodiscard]] ApfsResult<void> decrypt_units(std::uint64_t first_unit, host::MutableBytes buffer) const;

 private:
  VolumeCryptoKey(XtsCiphers ciphers, host::Bytes raw);
  void wipe() noexcept;

  XtsCiphers ciphers_;
  std::array<std::byte, 64> raw_{};
  std::size_t raw_size_ = 0;
};

}  // namespace vandrel::core
