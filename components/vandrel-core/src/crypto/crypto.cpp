#include "vandrel/core/crypto/crypto.h"

#include <openssl/evp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "vandrel/host/secure_zeroize.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

constexpr std::size_t kAesBlock = 16;
// Units are processed in batches of about this many bytes, so the tweak
// whitening, the bulk AES call and the second whitening all hit the L1 cache.
constexpr std::size_t kBatchBytes = 16 * 1024;
constexpr std::size_t kMaxBatchUnits = kBatchBytes / kAesBlock;

}  // namespace

struct XtsCiphers::State {
  EVP_CIPHER_CTX* data = nullptr;   // AES decryption under the data key (ECB)
  EVP_CIPHER_CTX* tweak = nullptr;  // AES encryption under the tweak key (ECB)
  // OpenSSL cipher contexts keep per-call state; one call at a time.
  std::mutex lock;
  // The tweak of every block of the batch in hand, applied before and after
  // the bulk AES call.
  alignas(64) std::array<std::byte, kBatchBytes> whitening{};

  ~State() {
    EVP_CIPHER_CTX_free(data);  // also clears the key schedules
    EVP_CIPHER_CTX_free(tweak);
  }
};

namespace {

// The cipher library takes lengths as int: bulk calls are cut below that.
constexpr std::size_t kMaxCipherCall = std::size_t{1} << 20;

ApfsError cipher_failure() { return ApfsError::io(ENOMEM); }

EVP_CIPHER_CTX* make_ecb(XtsKind kind, host::Bytes key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  const EVP_CIPHER* cipher = kind == XtsKind::aes128 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// AES in ECB mode over whole blocks, in place.
[[nodiscard]] bool ecb_in_place(EVP_CIPHER_CTX* ctx, std::byte* data, std::size_t length) {
  while (length != 0) {
    const std::size_t part = std::min(length, kMaxCipherCall);
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    int written = 0;
    if (EVP_CipherUpdate(ctx, bytes, &written, bytes, static_cast<int>(part)) != 1 ||
        static_cast<std::size_t>(written) != part)
      return false;
    data += part;
    length -= part;
  }
  return true;
}

// Writes the tweaks T, T*a, T*a^2, ... of consecutive 16-byte blocks to
// `tweaks` and XORs them into `data`, where T is the 16-byte encrypted unit
// number and a the primitive element of GF(2^128): a one-bit left shift of
// the little-endian value that folds the bit shifted out back in as 0x87.
// `tweak` is advanced past the last block.
void whiten_first(std::byte* data, std::byte* tweaks, std::size_t blocks, std::byte* tweak) {
#if defined(__SSE2__)
  // Kept in a vector register: the doubling is the loop's critical path.
  const __m128i carry_mask = _mm_set_epi32(0x87, 1, 1, 1);
  __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tweak));
  for (std::size_t b = 0; b < blocks; ++b, data += kAesBlock, tweaks += kAesBlock) {
    auto* block = reinterpret_cast<__m128i*>(data);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tweaks), t);
    _mm_storeu_si128(block, _mm_xor_si128(_mm_loadu_si128(block), t));
    // Each 32-bit lane shifts left by one; the bit leaving lane i enters lane
    // i + 1, and the bit leaving the top lane becomes 0x87 in the lowest.
    const __m128i carries = _mm_shuffle_epi32(_mm_and_si128(_mm_srai_epi32(t, 31), carry_mask), 0x93);
    t = _mm_xor_si128(_mm_slli_epi32(t, 1), carries);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tweak), t);
#else
  std::uint64_t lo = host::load_le<std::uint64_t>(host::Bytes(tweak, 16), 0);
  std::uint64_t hi = host::load_le<std::uint64_t>(host::Bytes(tweak, 16), 8);
  for (std::size_t b = 0; b < blocks; ++b, data += kAesBlock, tweaks += kAesBlock) {
    host::store_le<std::uint64_t>(host::MutableBytes(tweaks, 16), 0, lo);
    host::store_le<std::uint64_t>(host::MutableBytes(tweaks, 16), 8, hi);
    for (std::size_t i = 0; i < kAesBlock; ++i) data[i] ^= tweaks[i];
    const std::uint64_t carry = 0 - (hi >> 63);
    hi = (hi << 1) | (lo >> 63);
    lo = (lo << 1) ^ (carry & 0x87);
  }
  host::store_le<std::uint64_t>(host::MutableBytes(tweak, 16), 0, lo);
  host::store_le<std::uint64_t>(host::MutableBytes(tweak, 16), 8, hi);
#endif
}

// XORs the saved tweaks into the decrypted blocks.
void whiten_again(std::byte* data, const std::byte* tweaks, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; i += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, data + i, 8);
    std::memcpy(&b, tweaks + i, 8);
    a ^= b;
    std::memcpy(data + i, &a, 8);
  }
}

}  // namespace

XtsCiphers::XtsCiphers(XtsKind kind, std::unique_ptr<State> state) : kind_(kind), state_(std::move(state)) {}
XtsCiphers::XtsCiphers(XtsCiphers&&) noexcept = default;
XtsCiphers& XtsCiphers::operator=(XtsCiphers&&) noexcept = default;
XtsCiphers::~XtsCiphers() = default;

ApfsResult<XtsCiphers> XtsCiphers::create(XtsKind kind, host::Bytes data_key, host::Bytes tweak_key) {
  const std::size_t key_size = kind == XtsKind::aes128 ? 16 : 32;
  if (data_key.size() != key_size || tweak_key.size() != key_size)
    return std::unexpected(ApfsError::decryption_failed());
  auto state = std::make_unique<State>();
  state->data = make_ecb(kind, data_key, false);
  state->tweak = make_ecb(kind, tweak_key, true);
  if (state->data == nullptr || state->tweak == nullptr) return std::unexpected(cipher_failure());
  return XtsCiphers(kind, std::move(state));
}

ApfsResult<void> xts_decrypt_with_ciphers(const XtsCiphers& ciphers, std::uint64_t first_unit, std::size_t unit_size,
                                          host::MutableBytes buffer) {
  if (buffer.empty() || unit_size < kAesBlock) return {};
  if (!ciphers.state_) return std::unexpected(cipher_failure());
  XtsCiphers::State& state = *ciphers.state_;
  const std::lock_guard lock(state.lock);

  const std::size_t units = buffer.size() / unit_size + (buffer.size() % unit_size != 0 ? 1 : 0);
  // Units of whole blocks that fit the whitening buffer go in batches with one
  // AES call per batch; others go a unit at a time, in pieces.
  const bool batched = unit_size % kAesBlock == 0 && unit_size <= kBatchBytes;
  const std::size_t batch_units = batched ? kBatchBytes / unit_size : 1;
  alignas(16) std::array<std::byte, kMaxBatchUnits * kAesBlock> tweaks;
  std::byte* const data = buffer.data();
  std::byte* const whitening = state.whitening.data();

  for (std::size_t first = 0; first < units; first += batch_units) {
    const std::size_t count = std::min(batch_units, units - first);
    // All tweaks of the batch in one call: E(tweak key, unit number).
    for (std::size_t i = 0; i < count; ++i) {
      host::store_le<std::uint64_t>(tweaks, i * kAesBlock, first_unit + first + i);  // wraps like the unit counter
      host::store_le<std::uint64_t>(tweaks, i * kAesBlock + 8, 0);
    }
    if (!ecb_in_place(state.tweak, tweaks.data(), count * kAesBlock)) return std::unexpected(cipher_failure());

    const std::size_t batch_start = first * unit_size;
    const std::size_t batch_end = std::min(buffer.size(), (first + count) * unit_size);
    if (batched) {
      // The tweaks of unit i's blocks sit at the same offset in `whitening` as
      // the blocks do in the batch.
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = i * unit_size;
        const std::size_t blocks = std::min(unit_size, batch_end - batch_start - offset) / kAesBlock;
        whiten_first(data + batch_start + offset, whitening + offset, blocks, tweaks.data() + i * kAesBlock);
      }
      const std::size_t whole = (batch_end - batch_start) / kAesBlock * kAesBlock;
      if (!ecb_in_place(state.data, data + batch_start, whole)) return std::unexpected(cipher_failure());
      whiten_again(data + batch_start, whitening, whole);
      continue;
    }
    std::size_t blocks = (batch_end - batch_start) / kAesBlock;
    std::byte* at = data + batch_start;
    while (blocks != 0) {
      const std::size_t piece = std::min(blocks, kBatchBytes / kAesBlock);
      whiten_first(at, whitening, piece, tweaks.data());
      if (!ecb_in_place(state.data, at, piece * kAesBlock)) return std::unexpected(cipher_failure());
      whiten_again(at, whitening, piece * kAesBlock);
      at += piece * kAesBlock;
      blocks -= piece;
    }
  }
  return {};
}

ApfsResult<void> aes128_xts_decrypt_units(host::Bytes data_key, host::Bytes tweak_key, std::uint64_t first_unit,
                                          std::size_t unit_size, host::MutableBytes buffer) {
  const XtsCiphers ciphers = VANDREL_TRY(XtsCiphers::create(XtsKind::aes128, data_key, tweak_key));
  return xts_decrypt_with_ciphers(ciphers, first_unit, unit_size, buffer);
}

ApfsResult<VolumeCryptoKey> VolumeCryptoKey::from_bytes(host::MutableBytes raw) {
  if (raw.size() != 32 && raw.size() != 64) {
    host::secure_zeroize(raw);
    return std::unexpected(ApfsError::decryption_failed());
  }
  VolumeCryptoKey key;
  key.kind_ = raw.size() == 64 ? XtsKind::aes256 : XtsKind::aes128;
  key.raw_size_ = raw.size();
  std::copy(raw.begin(), raw.end(), key.raw_.begin());
  host::secure_zeroize(raw);
  const std::size_t half = key.raw_size_ / 2;
  const host::Bytes bytes(key.raw_.data(), key.raw_size_);
  auto ciphers = XtsCiphers::create(key.kind_, bytes.first(half), bytes.subspan(half));
  if (!ciphers) return std::unexpected(ciphers.error());
  key.ciphers_.emplace(std::move(*ciphers));
  return key;
}

void VolumeCryptoKey::rebuild() {
  ciphers_.reset();
  const std::size_t half = raw_size_ / 2;
  const host::Bytes bytes(raw_.data(), raw_size_);
  auto ciphers = XtsCiphers::create(kind_, bytes.first(half), bytes.subspan(half));
  if (ciphers) ciphers_.emplace(std::move(*ciphers));
}

void VolumeCryptoKey::wipe() noexcept { host::secure_zeroize(raw_); }

VolumeCryptoKey::VolumeCryptoKey(const VolumeCryptoKey& other)
    : kind_(other.kind_), raw_(other.raw_), raw_size_(other.raw_size_) {
  rebuild();
}

VolumeCryptoKey& VolumeCryptoKey::operator=(const VolumeCryptoKey& other) {
  if (this != &other) {
    wipe();
    kind_ = other.kind_;
    raw_ = other.raw_;
    raw_size_ = other.raw_size_;
    rebuild();
  }
  return *this;
}

VolumeCryptoKey::VolumeCryptoKey(VolumeCryptoKey&& other) noexcept
    : kind_(other.kind_), raw_(other.raw_), raw_size_(other.raw_size_), ciphers_(std::move(other.ciphers_)) {
  other.wipe();
}

VolumeCryptoKey& VolumeCryptoKey::operator=(VolumeCryptoKey&& other) noexcept {
  if (this != &other) {
    wipe();
    kind_ = other.kind_;
    raw_ = other.raw_;
    raw_size_ = other.raw_size_;
    ciphers_ = std::move(other.ciphers_);
    other.wipe();
  }
  return *this;
}

VolumeCryptoKey::~VolumeCryptoKey() { wipe(); }

ApfsResult<void> VolumeCryptoKey::decrypt_units(std::uint64_t first_unit, host::MutableBytes buffer) const {
  if (!ciphers_) return std::unexpected(cipher_failure());
  return xts_decrypt_with_ciphers(*ciphers_, first_unit, kXtsDataUnitSize, buffer);
}

}  // namespace vandrel::core
