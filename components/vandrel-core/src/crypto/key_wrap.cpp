/*
 * Undoes AES key wrapping as in RFC 3394 and returns the plain key material as wiping SecretBytes.
 * The unwrap runs the standard's six rounds backwards, each over the 64-bit words from last to
 * first. It decrypts one AES block per step, made from the check register and one word. The result
 * is accepted only if the register ends equal to the standard's default initial value.
 */
#include <algorithm>
#include <array>

#include "crypto/aes_block_internal.h"
#include "vandrel/core/crypto/key_derivation.h"
#include "vandrel/host/secure_zeroize.h"

namespace vandrel::core {
namespace {

constexpr std::uint64_t kDefaultIv = 0xA6A6A6A6A6A6A6A6;
constexpr std::size_t kWord = 8;
constexpr int kUnwrapRounds = 6;

}  // namespace

ApfsResult<SecretBytes> rfc3394_aes_unwrap(host::Bytes key, host::Bytes wrapped) {
  // At least three words are needed, the check register plus two key words. For example, a 40-byte
  // input yields a 32-byte key.
  if (wrapped.size() % kWord != 0 || wrapped.size() < 3 * kWord) return std::unexpected(ApfsError::decryption_failed());
  const auto aes = crypto_internal::AesKey::create(key);
  if (!aes) return std::unexpected(ApfsError::decryption_failed());

  // The result is the working area R[1..n]; it wipes itself on failure.
  const std::size_t n = wrapped.size() / kWord - 1;
  SecretBytes out(wrapped.subspan(kWord));
  std::uint64_t a = host::load_be<std::uint64_t>(wrapped, 0);
  std::array<std::byte, crypto_internal::kAesBlock> block;
  // The step counter t falls from 6n down to 1, reversing the wrap's order. For n = 2, the rounds
  // use t = 12, 11, …, 2, 1.
  for (int j = kUnwrapRounds - 1; j >= 0; --j) {
    for (std::size_t i = n; i >= 1; --i) {
      const std::uint64_t t = n * static_cast<std::uint64_t>(j) + i;
      host::store_be<std::uint64_t>(block, 0, a ^ t);
      std::copy_n(out.data() + (i - 1) * kWord, kWord, block.begin() + kWord);
      aes->decrypt(block.data(), block.data(), 1);
      a = host::load_be<std::uint64_t>(block, 0);
      std::copy_n(block.begin() + kWord, kWord, out.data() + (i - 1) * kWord);
    }
  }
  host::secure_zeroize(block);
  // A wrong key or damaged input leaves a different register value, so this test is the only
  // integrity check.
  if (a != kDefaultIv) return std::unexpected(ApfsError::decryption_failed());
  return out;
}

}  // namespace vandrel::core
