// OpenSSL 3 marks its AES block functions deprecated in favour of EVP, whose
// contexts are mutable objects that cannot be shared between threads. The
// plain AES_KEY schedule can, so the portable path keeps using them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypto/aes_block_internal.h"

#include <openssl/aes.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "vandrel/host/secure_zeroize.h"

namespace vandrel::core::crypto_internal {
namespace {

#if defined(__x86_64__)
#define VANDREL_AES_TARGET __attribute__((target("aes,sse4.1,pclmul")))

// Each of the three shift-and-XOR steps folds one more lower word in, so word i ends as the XOR of
// words 0..i. That running XOR is what the key schedule needs before the assist word is added.
VANDREL_AES_TARGET inline __m128i fold_key_words(__m128i key) {
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, _mm_slli_si128(key, 4));
}

// The key-generation instruction takes its round constant as an immediate.
template <int kRcon>
VANDREL_AES_TARGET inline __m128i expand_128_step(__m128i key) {
  // Shuffle 0xff copies lane 3 of the assist result into all four lanes. Lane 3 holds RotWord and
  // SubWord of the key's last word, XORed with the round constant.
  const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, kRcon), 0xff);
  return _mm_xor_si128(fold_key_words(key), assist);
}

// Each AES-256 step makes two round keys. The even one takes lane 3 of the assist on the odd key
// (rotate, substitute, round constant). The odd one takes lane 2 (shuffle 0xaa) of the assist on
// the new even key, which is substitution only with constant 0. The seventh step stops after its
// even key, filling round keys 2..14.
template <int kRcon>
VANDREL_AES_TARGET inline void expand_256_step(__m128i& even, __m128i& odd, __m128i* out, bool last) {
  even = _mm_xor_si128(fold_key_words(even), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(odd, kRcon), 0xff));
  out[0] = even;
  if (last) return;
  odd = _mm_xor_si128(fold_key_words(odd), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xaa));
  out[1] = odd;
}

VANDREL_AES_TARGET void expand_key(const std::byte* key, int rounds, std::byte* encrypt_out, std::byte* decrypt_out) {
  // Room for 15 round keys, the most AES-256 needs; AES-128 fills only 0..10.
  __m128i k[15];
  // build_from sets rounds to 10 only for a 16-byte key, so every other call here takes the
  // 32-byte branch.
  if (rounds == 10) {
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    k[1] = expand_128_step<0x01>(k[0]);
    k[2] = expand_128_step<0x02>(k[1]);
    k[3] = expand_128_step<0x04>(k[2]);
    k[4] = expand_128_step<0x08>(k[3]);
    k[5] = expand_128_step<0x10>(k[4]);
    k[6] = expand_128_step<0x20>(k[5]);
    k[7] = expand_128_step<0x40>(k[6]);
    k[8] = expand_128_step<0x80>(k[7]);
    k[9] = expand_128_step<0x1b>(k[8]);
    k[10] = expand_128_step<0x36>(k[9]);
  } else {
    __m128i even = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    __m128i odd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
    k[0] = even;
    k[1] = odd;
    expand_256_step<0x01>(even, odd, k + 2, false);
    expand_256_step<0x02>(even, odd, k + 4, false);
    expand_256_step<0x04>(even, odd, k + 6, false);
    expand_256_step<0x08>(even, odd, k + 8, false);
    expand_256_step<0x10>(even, odd, k + 10, false);
    expand_256_step<0x20>(even, odd, k + 12, false);
    expand_256_step<0x40>(even, odd, k + 14, true);
  }
  auto* enc = reinterpret_cast<__m128i*>(encrypt_out);
  auto* dec = reinterpret_cast<__m128i*>(decrypt_out);
  // Aligned stores are allowed because both destinations are AesKey's alignas(16) schedule arrays.
  for (int i = 0; i <= rounds; ++i) _mm_store_si128(enc + i, k[i]);
  // The equivalent inverse cipher: reversed keys, inner ones through InvMixColumns.
  _mm_store_si128(dec, k[rounds]);
  // With 10 rounds, dec[1] comes from k[9] and dec[9] from k[1].
  for (int i = 1; i < rounds; ++i) _mm_store_si128(dec + i, _mm_aesimc_si128(k[rounds - i]));
  _mm_store_si128(dec + rounds, k[0]);
  // The stack copy of the schedule is wiped so no round keys outlive the call.
  host::secure_zeroize(k, sizeof(k));
}

VANDREL_AES_TARGET void encrypt_blocks(const std::byte* keys, int rounds, const std::byte* in, std::byte* out,
                                       std::size_t blocks) {
  const auto* k = reinterpret_cast<const __m128i*>(keys);
  for (std::size_t b = 0; b < blocks; ++b) {
    // Round key 0 is XORed in directly, then come rounds-1 full rounds and a last round without
    // MixColumns.
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in) + b), k[0]);
    for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, k[r]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + b, _mm_aesenclast_si128(x, k[rounds]));
  }
}

VANDREL_AES_TARGET void decrypt_blocks(const std::byte* keys, int rounds, const std::byte* in, std::byte* out,
                                       std::size_t blocks) {
  const auto* k = reinterpret_cast<const __m128i*>(keys);
  for (std::size_t b = 0; b < blocks; ++b) {
    // The same shape as encryption, walking the decryption schedule that expand_key stored in the
    // order these rounds read it.
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in) + b), k[0]);
    for (int r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, k[r]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + b, _mm_aesdeclast_si128(x, k[rounds]));
  }
}
#endif

}  // namespace

bool cpu_has_aes() {
#if defined(__x86_64__)
  // Checked once and cached in a function-local static; all three features must be present, as the
  // CPU path is compiled for all three.
  static const bool has =
      __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("pclmul");
  return has;
#else
  return false;
#endif
}

std::optional<AesKey> AesKey::create(host::Bytes key) {
  // Any length other than 16 or 32 gives no key; otherwise the CPU path is used whenever the
  // cached check allows it.
  if (key.size() != 16 && key.size() != 32) return std::nullopt;
  return build_from(key, cpu_has_aes());
}

std::optional<AesKey> AesKey::create_portable(host::Bytes key) {
  if (key.size() != 16 && key.size() != 32) return std::nullopt;
  return build_from(key, false);
}

AesKey AesKey::build_from(host::Bytes key, bool cpu) {
  AesKey out;
  out.rounds_ = key.size() == 16 ? 10 : 14;
  out.cpu_ = cpu;
  const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
  const int bits = static_cast<int>(key.size() * 8);
#if defined(__x86_64__)
  // Only one set of schedules is filled. The CPU path leaves both AES_KEY members zeroed, and the
  // library path leaves both aligned arrays zeroed.
  if (cpu) {
    expand_key(key.data(), out.rounds_, out.encrypt_keys_.data(), out.decrypt_keys_.data());
    return out;
  }
#endif
  // Lengths were checked, so neither call can fail.
  AES_set_encrypt_key(bytes, bits, &out.library_encrypt_);
  AES_set_decrypt_key(bytes, bits, &out.library_decrypt_);
  return out;
}

// All four schedules are wiped whichever path was used, since copying the object copies the round
// keys too.
AesKey::~AesKey() {
  host::secure_zeroize(encrypt_keys_);
  host::secure_zeroize(decrypt_keys_);
  host::secure_zeroize(&library_encrypt_, sizeof(library_encrypt_));
  host::secure_zeroize(&library_decrypt_, sizeof(library_decrypt_));
}

void AesKey::encrypt(const std::byte* in, std::byte* out, std::size_t blocks) const {
#if defined(__x86_64__)
  // cpu_ is fixed when the key is built, so one key always takes the same path for both
  // directions.
  if (cpu_) return encrypt_blocks(encrypt_keys_.data(), rounds_, in, out, blocks);
#endif
  // The library path goes block by block, each block at offset b * kAesBlock, through the schedule
  // AES_set_encrypt_key filled.
  for (std::size_t b = 0; b < blocks; ++b)
    AES_encrypt(reinterpret_cast<const unsigned char*>(in + b * kAesBlock),
                reinterpret_cast<unsigned char*>(out + b * kAesBlock), &library_encrypt_);
}

void AesKey::decrypt(const std::byte* in, std::byte* out, std::size_t blocks) const {
#if defined(__x86_64__)
  if (cpu_) return decrypt_blocks(decrypt_keys_.data(), rounds_, in, out, blocks);
#endif
  for (std::size_t b = 0; b < blocks; ++b)
    AES_decrypt(reinterpret_cast<const unsigned char*>(in + b * kAesBlock),
                reinterpret_cast<unsigned char*>(out + b * kAesBlock), &library_decrypt_);
}

}  // namespace vandrel::core::crypto_internal
