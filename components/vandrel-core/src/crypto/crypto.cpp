#include "vandrel/core/crypto/crypto.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "crypto/xts_internal.h"
#include "vandrel/host/secure_zeroize.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

using crypto_internal::AesKey;
using crypto_internal::kAesBlock;

// Blocks whose tweaks the portable path keeps at once, on the stack.
constexpr std::size_t kPortableBatch = 64;

// Writes the tweaks T, T*a, T*a^2, ... of consecutive blocks to `tweaks` and
// XORs them into `data`, where a is the primitive element of GF(2^128): a
// one-bit left shift of the little-endian value that folds the bit shifted
// out back in as 0x87. `tweak` is advanced past the last block.
void whiten_first(std::byte* data, std::byte* tweaks, std::size_t blocks, std::byte* tweak) {
  std::uint64_t lo = host::load_le<std::uint64_t>(host::Bytes(tweak, kAesBlock), 0);
  std::uint64_t hi = host::load_le<std::uint64_t>(host::Bytes(tweak, kAesBlock), 8);
  for (std::size_t b = 0; b < blocks; ++b, data += kAesBlock, tweaks += kAesBlock) {
    host::store_le<std::uint64_t>(host::MutableBytes(tweaks, kAesBlock), 0, lo);
    host::store_le<std::uint64_t>(host::MutableBytes(tweaks, kAesBlock), 8, hi);
    for (std::size_t i = 0; i < kAesBlock; ++i) data[i] ^= tweaks[i];
    const std::uint64_t carry = 0 - (hi >> 63);
    hi = (hi << 1) | (lo >> 63);
    lo = (lo << 1) ^ (carry & 0x87);
  }
  host::store_le<std::uint64_t>(host::MutableBytes(tweak, kAesBlock), 0, lo);
  host::store_le<std::uint64_t>(host::MutableBytes(tweak, kAesBlock), 8, hi);
}

void whiten_again(std::byte* data, const std::byte* tweaks, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) data[i] ^= tweaks[i];
}

// One data unit at a time: its tweak, then the blocks in batches of
// whitening, AES through the key's own path, and whitening again.
void decrypt_portable(const AesKey& data_key, const AesKey& tweak_key, std::uint64_t first_unit, std::size_t unit_size,
                      host::MutableBytes buffer) {
  alignas(16) std::array<std::byte, kPortableBatch * kAesBlock> tweaks;
  alignas(16) std::array<std::byte, kAesBlock> tweak;
  for (std::size_t at = 0, unit = 0; at < buffer.size(); at += unit_size, ++unit) {
    host::store_le<std::uint64_t>(tweak, 0, first_unit + unit);  // wraps like the unit counter
    host::store_le<std::uint64_t>(tweak, 8, 0);
    tweak_key.encrypt(tweak.data(), tweak.data(), 1);
    std::size_t blocks = std::min(unit_size, buffer.size() - at) / kAesBlock;
    std::byte* p = buffer.data() + at;
    while (blocks != 0) {
      const std::size_t n = std::min(blocks, kPortableBatch);
      whiten_first(p, tweaks.data(), n, tweak.data());
      data_key.decrypt(p, p, n);
      whiten_again(p, tweaks.data(), n * kAesBlock);
      p += n * kAesBlock;
      blocks -= n;
    }
  }
  host::secure_zeroize(tweaks);
  host::secure_zeroize(tweak);
}

#if defined(__x86_64__)
#define VANDREL_AES_TARGET __attribute__((target("aes,sse4.1,pclmul")))

// The tweak times a^K in GF(2^128), for 1 <= K <= 8: a K-bit left shift of
// the 128-bit little-endian value, the K bits shifted out folded back in by a
// carry-less multiplication with 0x87. Independent of the other powers, so
// the eight tweaks of a group are made side by side rather than in a chain.
template <int K>
VANDREL_AES_TARGET inline __m128i times_alpha_power(__m128i t) {
  const __m128i shifted = _mm_or_si128(_mm_slli_epi64(t, K), _mm_srli_epi64(_mm_slli_si128(t, 8), 64 - K));
  const __m128i top = _mm_srli_epi64(_mm_srli_si128(t, 8), 64 - K);
  return _mm_xor_si128(shifted, _mm_clmulepi64_si128(top, _mm_set_epi64x(0, 0x87), 0x00));
}

// All rounds of AES over eight blocks in registers, interleaved so that they
// overlap in the AES units.
template <int kRounds, bool kEncrypt>
VANDREL_AES_TARGET inline void aes_eight(__m128i* x, const __m128i* keys) {
  const __m128i first = _mm_load_si128(keys);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) x[i] = _mm_xor_si128(x[i], first);
#pragma GCC unroll 14
  for (int r = 1; r < kRounds; ++r) {
    const __m128i round_key = _mm_load_si128(keys + r);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) x[i] = kEncrypt ? _mm_aesenc_si128(x[i], round_key) : _mm_aesdec_si128(x[i], round_key);
  }
  const __m128i last = _mm_load_si128(keys + kRounds);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) x[i] = kEncrypt ? _mm_aesenclast_si128(x[i], last) : _mm_aesdeclast_si128(x[i], last);
}

// Eight blocks from `p` decrypted in place with their tweaks.
template <int kRounds>
VANDREL_AES_TARGET inline void decrypt_eight(__m128i* p, const __m128i* tw, const __m128i* dk) {
  __m128i x[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) x[i] = _mm_xor_si128(_mm_loadu_si128(p + i), tw[i]);
  aes_eight<kRounds, false>(x, dk);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(p + i, _mm_xor_si128(x[i], tw[i]));
}

// GCC 12's AVX-512 headers start registers from an undefined value and then
// warn about it under -Wmaybe-uninitialized.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define VANDREL_WIDE_AES_TARGET \
  __attribute__((target("aes,sse4.1,pclmul,avx2,avx512f,avx512vl,avx512bw,vaes,vpclmulqdq")))

bool cpu_has_wide_aes() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vaes") &&
                          __builtin_cpu_supports("vpclmulqdq");
  return has;
}

// Four tweaks side by side, each times a^4.
VANDREL_WIDE_AES_TARGET inline __m512i times_alpha4_wide(__m512i t) {
  const __m512i shifted = _mm512_or_si512(_mm512_slli_epi64(t, 4), _mm512_srli_epi64(_mm512_bslli_epi128(t, 8), 60));
  const __m512i top = _mm512_srli_epi64(_mm512_bsrli_epi128(t, 8), 60);
  return _mm512_xor_si512(shifted, _mm512_clmulepi64_epi128(top, _mm512_set1_epi64(0x87), 0x00));
}

// Whole groups of 32 blocks, four to a register. Returns the blocks done and
// leaves `t` at the tweak of the next block.
template <int kRounds>
VANDREL_WIDE_AES_TARGET std::size_t decrypt_wide(std::byte* data, std::size_t blocks, __m128i& t, const __m128i* dk) {
  if (blocks < 32) return 0;
  __m512i keys[kRounds + 1];
  for (int r = 0; r <= kRounds; ++r) keys[r] = _mm512_broadcast_i32x4(_mm_load_si128(dk + r));
  __m512i tweaks = _mm512_inserti32x4(_mm512_castsi128_si512(t), times_alpha_power<1>(t), 1);
  tweaks = _mm512_inserti32x4(tweaks, times_alpha_power<2>(t), 2);
  tweaks = _mm512_inserti32x4(tweaks, times_alpha_power<3>(t), 3);
  std::size_t done = 0;
  for (; done + 32 <= blocks; done += 32) {
    auto* p = reinterpret_cast<__m512i*>(data + done * kAesBlock);
    __m512i tw[8];
    __m512i x[8];
    tw[0] = tweaks;
#pragma GCC unroll 8
    for (int i = 1; i < 8; ++i) tw[i] = times_alpha4_wide(tw[i - 1]);
    tweaks = times_alpha4_wide(tw[7]);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) x[i] = _mm512_ternarylogic_epi64(_mm512_loadu_si512(p + i), tw[i], keys[0], 0x96);
#pragma GCC unroll 14
    for (int r = 1; r < kRounds; ++r) {
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) x[i] = _mm512_aesdec_epi128(x[i], keys[r]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
      _mm512_storeu_si512(p + i, _mm512_xor_si512(_mm512_aesdeclast_epi128(x[i], keys[kRounds]), tw[i]));
  }
  t = _mm512_castsi512_si128(tweaks);
  return done;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Unit tweaks eight at a time (their encryptions interleaved too), then the
// whitening and the AES rounds in one pass over each unit's blocks.
template <int kRounds>
VANDREL_AES_TARGET void decrypt_fused(const AesKey& data_key, const AesKey& tweak_key, std::uint64_t first_unit,
                                      std::size_t unit_size, std::byte* buffer, std::size_t length) {
  const auto* dk = reinterpret_cast<const __m128i*>(data_key.decryption_round_keys());
  const auto* tk = reinterpret_cast<const __m128i*>(tweak_key.encryption_round_keys());
  const std::size_t units = length / unit_size + (length % unit_size != 0 ? 1 : 0);
  const bool wide = cpu_has_wide_aes();
  for (std::size_t base = 0; base < units; base += 8) {
    __m128i unit_tweaks[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) unit_tweaks[i] = _mm_set_epi64x(0, static_cast<long long>(first_unit + base + i));
    aes_eight<kRounds, true>(unit_tweaks, tk);

    for (std::size_t u = base; u < std::min(units, base + 8); ++u) {
      const std::size_t at = u * unit_size;
      const std::size_t blocks = std::min(unit_size, length - at) / kAesBlock;
      auto* p = reinterpret_cast<__m128i*>(buffer + at);
      __m128i t = unit_tweaks[u - base];
      std::size_t b = 0;
      if (wide) {
        b = kRounds == 10 ? decrypt_wide<10>(buffer + at, blocks, t, dk) : decrypt_wide<14>(buffer + at, blocks, t, dk);
        p += b;
      }
      for (; b + 8 <= blocks; b += 8, p += 8) {
        const __m128i tw[8] = {t,
                               times_alpha_power<1>(t),
                               times_alpha_power<2>(t),
                               times_alpha_power<3>(t),
                               times_alpha_power<4>(t),
                               times_alpha_power<5>(t),
                               times_alpha_power<6>(t),
                               times_alpha_power<7>(t)};
        t = times_alpha_power<8>(t);
        decrypt_eight<kRounds>(p, tw, dk);
      }
      for (; b < blocks; ++b, ++p) {
        __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(p), t), _mm_load_si128(dk));
        for (int r = 1; r < kRounds; ++r) x = _mm_aesdec_si128(x, _mm_load_si128(dk + r));
        _mm_storeu_si128(p, _mm_xor_si128(_mm_aesdeclast_si128(x, _mm_load_si128(dk + kRounds)), t));
        t = times_alpha_power<1>(t);
      }
    }
  }
}
#endif

}  // namespace

namespace crypto_internal {

ApfsResult<XtsCiphers> XtsState::make(XtsKind kind, std::optional<AesKey> data, std::optional<AesKey> tweak) {
  const int rounds = kind == XtsKind::aes128 ? 10 : 14;
  if (!data || !tweak || data->rounds() != rounds || tweak->rounds() != rounds)
    return std::unexpected(ApfsError::decryption_failed());
  return XtsCiphers(kind, std::make_shared<const XtsState>(XtsState{*std::move(data), *std::move(tweak)}));
}

ApfsResult<XtsCiphers> XtsState::create_portable(XtsKind kind, host::Bytes data_key, host::Bytes tweak_key) {
  return make(kind, AesKey::create_portable(data_key), AesKey::create_portable(tweak_key));
}

}  // namespace crypto_internal

XtsCiphers::XtsCiphers(XtsKind kind, std::shared_ptr<const crypto_internal::XtsState> state)
    : kind_(kind), state_(std::move(state)) {}

ApfsResult<XtsCiphers> XtsCiphers::create(XtsKind kind, host::Bytes data_key, host::Bytes tweak_key) {
  return crypto_internal::XtsState::make(kind, AesKey::create(data_key), AesKey::create(tweak_key));
}

ApfsResult<void> xts_decrypt_with_ciphers(const XtsCiphers& ciphers, std::uint64_t first_unit, std::size_t unit_size,
                                          host::MutableBytes buffer) {
  if (buffer.empty() || unit_size < kAesBlock) return {};
  // Only a moved-from key has no state: as good as no key at all.
  if (!ciphers.state_) return std::unexpected(ApfsError::volume_locked());
  const crypto_internal::XtsState& state = *ciphers.state_;
#if defined(__x86_64__)
  if (state.data.uses_cpu_instructions() && state.tweak.uses_cpu_instructions()) {
    if (ciphers.kind_ == XtsKind::aes128) {
      decrypt_fused<10>(state.data, state.tweak, first_unit, unit_size, buffer.data(), buffer.size());
    } else {
      decrypt_fused<14>(state.data, state.tweak, first_unit, unit_size, buffer.data(), buffer.size());
    }
    return {};
  }
#endif
  decrypt_portable(state.data, state.tweak, first_unit, unit_size, buffer);
  return {};
}

ApfsResult<void> aes128_xts_decrypt_units(host::Bytes data_key, host::Bytes tweak_key, std::uint64_t first_unit,
                                          std::size_t unit_size, host::MutableBytes buffer) {
  const XtsCiphers ciphers = VANDREL_TRY(XtsCiphers::create(XtsKind::aes128, data_key, tweak_key));
  return xts_decrypt_with_ciphers(ciphers, first_unit, unit_size, buffer);
}

VolumeCryptoKey::VolumeCryptoKey(XtsCiphers ciphers, host::Bytes raw) : ciphers_(std::move(ciphers)) {
  std::copy(raw.begin(), raw.end(), raw_.begin());
  raw_size_ = raw.size();
}

ApfsResult<VolumeCryptoKey> VolumeCryptoKey::from_bytes(host::MutableBytes raw) {
  if (raw.size() != 32 && raw.size() != 64) {
    host::secure_zeroize(raw);
    return std::unexpected(ApfsError::decryption_failed());
  }
  const std::size_t half = raw.size() / 2;
  auto ciphers = XtsCiphers::create(raw.size() == 64 ? XtsKind::aes256 : XtsKind::aes128, host::Bytes(raw).first(half),
                                    host::Bytes(raw).subspan(half));
  if (!ciphers) {
    host::secure_zeroize(raw);
    return std::unexpected(ciphers.error());
  }
  VolumeCryptoKey key(*std::move(ciphers), raw);
  host::secure_zeroize(raw);
  return key;
}

void VolumeCryptoKey::wipe() noexcept { host::secure_zeroize(raw_); }

VolumeCryptoKey& VolumeCryptoKey::operator=(const VolumeCryptoKey& other) {
  if (this != &other) {
    wipe();
    ciphers_ = other.ciphers_;
    raw_ = other.raw_;
    raw_size_ = other.raw_size_;
  }
  return *this;
}

VolumeCryptoKey::VolumeCryptoKey(VolumeCryptoKey&& other) noexcept
    : ciphers_(std::move(other.ciphers_)), raw_(other.raw_), raw_size_(other.raw_size_) {
  other.wipe();
}

VolumeCryptoKey& VolumeCryptoKey::operator=(VolumeCryptoKey&& other) noexcept {
  if (this != &other) {
    wipe();
    ciphers_ = std::move(other.ciphers_);
    raw_ = other.raw_;
    raw_size_ = other.raw_size_;
    other.wipe();
  }
  return *this;
}

VolumeCryptoKey::~VolumeCryptoKey() { wipe(); }

ApfsResult<void> VolumeCryptoKey::decrypt_units(std::uint64_t first_unit, host::MutableBytes buffer) const {
  return xts_decrypt_with_ciphers(ciphers_, first_unit, kXtsDataUnitSize, buffer);
}

}  // namespace vandrel::core
