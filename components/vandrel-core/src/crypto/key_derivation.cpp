// HMAC and PBKDF2 run on OpenSSL's SHA-256 compression function directly:
// its one-shot and EVP forms re-dispatch and copy contexts on every call,
// which is most of the cost of a 32-byte HMAC. OpenSSL 3 marks that level
// deprecated; it is still the same code underneath EVP.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "vandrel/core/crypto/key_derivation.h"

#include <openssl/sha.h>

#include <algorithm>

#include "vandrel/host/secure_zeroize.h"

namespace vandrel::core {
namespace {

constexpr std::size_t kShaBlock = 64;

// Wipes a SHA-256 state when it goes out of scope, however it is left.
struct ShaState {
  SHA256_CTX ctx{};
  ShaState() { SHA256_Init(&ctx); }
  ShaState(const ShaState&) = default;
  ShaState& operator=(const ShaState&) = default;
  ~ShaState() { host::secure_zeroize(&ctx, sizeof(ctx)); }

  void update(host::Bytes bytes) { SHA256_Update(&ctx, bytes.data(), bytes.size()); }
  void finish(Sha256Digest& out) { SHA256_Final(reinterpret_cast<unsigned char*>(out.data()), &ctx); }
};

// The states after absorbing the key's inner and outer pad blocks.
struct HmacPads {
  ShaState inner;
  ShaState outer;

  explicit HmacPads(host::Bytes key) {
    std::array<std::byte, kShaBlock> block{};
    if (key.size() > kShaBlock) {
      Sha256Digest hashed = sha256({key});
      std::copy(hashed.begin(), hashed.end(), block.begin());
      host::secure_zeroize(hashed);
    } else {
      std::copy(key.begin(), key.end(), block.begin());
    }
    for (auto& b : block) b ^= std::byte{0x36};
    inner.update(block);
    for (auto& b : block) b ^= std::byte{0x36 ^ 0x5c};
    outer.update(block);
    host::secure_zeroize(block);
  }

  void mac(std::initializer_list<host::Bytes> message, Sha256Digest& out) const {
    ShaState state = inner;
    for (const host::Bytes piece : message) state.update(piece);
    state.finish(out);
    state = outer;
    state.update(out);
    state.finish(out);
  }
};

// One block of PBKDF2's iterated HMAC over a 32-byte value: each HMAC is two
// compressions of a single padded block, starting from the pad states.
class Pbkdf2Rounds {
 public:
  explicit Pbkdf2Rounds(const HmacPads& pads) : inner_(pads.inner.ctx), outer_(pads.outer.ctx) {
    // A 32-byte message after a 64-byte pad block: 0x80, zeros, then the bit
    // length 768 in the last two bytes.
    block_[kSha256Size] = 0x80;
    block_[kShaBlock - 2] = 0x03;
  }
  Pbkdf2Rounds(const Pbkdf2Rounds&) = delete;
  Pbkdf2Rounds& operator=(const Pbkdf2Rounds&) = delete;
  ~Pbkdf2Rounds() {
    host::secure_zeroize(block_, sizeof(block_));
    host::secure_zeroize(&work_, sizeof(work_));
  }

  // u holds U1 on entry; accumulates U1 ^ ... ^ Uc into `t`.
  void run(const Sha256Digest& u1, std::uint32_t iterations, Sha256Digest& t) {
    std::copy(u1.begin(), u1.end(), reinterpret_cast<std::byte*>(block_));
    std::copy(u1.begin(), u1.end(), t.begin());
    std::array<std::uint32_t, 8> acc{};
    load_words(t, acc);
    for (std::uint32_t i = 1; i < iterations; ++i) {
      compress(inner_);
      compress(outer_);
      for (std::size_t w = 0; w < 8; ++w) acc[w] ^= work_.h[w];
    }
    store_words(acc, t);
    host::secure_zeroize(acc.data(), sizeof(acc));
  }

 private:
  // Hashes the block from `start`, leaving the digest both in work_.h and,
  // as big-endian bytes, at the head of the block for the next compression.
  void compress(const SHA256_CTX& start) {
    work_ = start;
    SHA256_Transform(&work_, block_);
    for (std::size_t w = 0; w < 8; ++w) {
      const std::uint32_t v = work_.h[w];
      block_[4 * w] = static_cast<unsigned char>(v >> 24);
      block_[4 * w + 1] = static_cast<unsigned char>(v >> 16);
      block_[4 * w + 2] = static_cast<unsigned char>(v >> 8);
      block_[4 * w + 3] = static_cast<unsigned char>(v);
    }
  }

  static void load_words(const Sha256Digest& bytes, std::array<std::uint32_t, 8>& words) {
    for (std::size_t w = 0; w < 8; ++w) words[w] = host::load_be<std::uint32_t>(bytes, 4 * w);
  }
  static void store_words(const std::array<std::uint32_t, 8>& words, Sha256Digest& bytes) {
    for (std::size_t w = 0; w < 8; ++w) host::store_be<std::uint32_t>(bytes, 4 * w, words[w]);
  }

  const SHA256_CTX& inner_;
  const SHA256_CTX& outer_;
  SHA256_CTX work_{};
  alignas(16) unsigned char block_[kShaBlock] = {};
};

}  // namespace

Sha256Digest sha256(std::initializer_list<host::Bytes> pieces) {
  ShaState state;
  for (const host::Bytes piece : pieces) state.update(piece);
  Sha256Digest out;
  state.finish(out);
  return out;
}

Sha256Digest hmac_sha256(host::Bytes key, host::Bytes message) {
  const HmacPads pads(key);
  Sha256Digest out;
  pads.mac({message}, out);
  return out;
}

ApfsResult<void> pbkdf2_hmac_sha256(host::Bytes password, host::Bytes salt, std::uint32_t iterations,
                                    host::MutableBytes out) {
  host::secure_zeroize(out);
  if (iterations == 0) return std::unexpected(ApfsError::decryption_failed());
  const HmacPads pads(password);
  Pbkdf2Rounds rounds(pads);
  Sha256Digest u1;
  Sha256Digest t;
  std::uint32_t index = 1;
  for (std::size_t at = 0; at < out.size(); at += kSha256Size, ++index) {
    std::array<std::byte, 4> counter;
    host::store_be<std::uint32_t>(counter, 0, index);
    pads.mac({salt, counter}, u1);
    rounds.run(u1, iterations, t);
    const std::size_t take = std::min(kSha256Size, out.size() - at);
    std::copy_n(t.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  host::secure_zeroize(u1);
  host::secure_zeroize(t);
  return {};
}

}  // namespace vandrel::core
