// Deriving a volume key from keybag entries. The wrapped blobs are made with
// OpenSSL's PBKDF2 and AES key wrap, never with the code under test.
#include "vandrel/core/crypto/keybag.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "crypto_vectors.h"

namespace vandrel::core {
namespace {

using Buffer = std::vector<std::byte>;
using test::concat;
using test::tlv;

// The PBKDF2 count for entries made with the right passphrase; decoys use 10.
constexpr std::uint32_t kIterations = 1000;
// Byte i is 0xa0 + i, so the UUID runs 0xa0, 0xa1, and so on, and differs from the default Uuid{}
// used for other owners.
const Uuid kVolumeUuid = [] {
  Uuid uuid;
  for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = std::byte(0xa0 + i);
  return uuid;
}();

// The KEK size picks the cipher: 16 bytes selects AES-128 wrap and any other size selects AES-256
// wrap. The output is 8 bytes longer than the plaintext.
Buffer openssl_wrap(const Buffer& kek, const Buffer& plain) {
  Buffer out(plain.size() + 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  int written = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, kek.size() == 16 ? EVP_aes_128_wrap() : EVP_aes_256_wrap(), nullptr,
                               reinterpret_cast<const unsigned char*>(kek.data()), nullptr),
            1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                              reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())),
            1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// For example, 1000 becomes 00 00 03 E8.
Buffer big_endian(std::uint32_t value) {
  return {std::byte(value >> 24), std::byte(value >> 16), std::byte(value >> 8), std::byte(value)};
}

// A volume-keybag entry: `kek` wrapped under the key PBKDF2 derives from the
// passphrase, with the salt and the count the blob declares.
KeybagEntry kek_entry(std::string_view passphrase, const Buffer& kek, std::uint32_t iterations,
                      std::uint32_t declared_iterations = 0) {
  // PBKDF2 always derives 32 bytes here, so the passphrase layer is always wrapped with AES-256,
  // whatever the KEK size.
  const Buffer salt(16, std::byte{0x5a});
  Buffer derived(32);
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()),
                              reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                              static_cast<int>(iterations), EVP_sha256(), 32,
                              reinterpret_cast<unsigned char*>(derived.data())),
            1);
  // A nonzero declared_iterations lets the blob state a count other than the one actually used to
  // derive the key; zero means they are the same.
  const std::uint32_t declared = declared_iterations == 0 ? iterations : declared_iterations;
  // The blob nests 0x80 (one zero byte), 0x83 (the wrapped KEK), 0x84 (the declared count) and
  // 0x85 (the salt) inside 0xa3, inside 0x30. The entry uses a default UUID and tag 3.
  const Buffer blob = tlv(0x30, tlv(0xa3, concat({tlv(0x80, {std::byte{0}}), tlv(0x83, openssl_wrap(derived, kek)),
                                                  tlv(0x84, big_endian(declared)), tlv(0x85, salt)})));
  return KeybagEntry{.key_data = blob, .uuid = Uuid{}, .tag = 3};
}

// A container-keybag entry: the volume key wrapped under `kek`, in a blob
// with its own UUID.
KeybagEntry vek_entry(const Buffer& kek, const Buffer& vek, const Uuid& blob_uuid, const Uuid& owner = kVolumeUuid) {
  // The blob nests 0x81 (the blob UUID) and 0x83 (the VEK wrapped under kek). The entry's uuid is
  // the owner, which the unlock matches against the volume, and its tag is 2.
  const Buffer blob = tlv(
      0x30,
      tlv(0xa3, concat({tlv(0x81, Buffer(blob_uuid.begin(), blob_uuid.end())), tlv(0x83, openssl_wrap(kek, vek))})));
  return KeybagEntry{.key_data = blob, .uuid = owner, .tag = 2};
}

// These tests use it only with 32- and 64-byte keys, including the 32-byte output of extended.
VolumeCryptoKey key_of(Buffer raw) { return *VolumeCryptoKey::from_bytes(raw); }

// Two keys are the same when they decrypt the same bytes alike.
bool same_key(const VolumeCryptoKey& a, const VolumeCryptoKey& b) {
  Buffer x(1024);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::byte(i * 31);
  Buffer y = x;
  // The keys are compared only through their behaviour: both decrypt 1024 bytes of pattern i·31
  // mod 256 as unit 9. Because of the && chain, b decrypts only if a succeeded, and both must
  // agree on kind and output.
  return a.kind() == b.kind() && a.decrypt_units(9, x) && b.decrypt_units(9, y) && x == y;
}

// The 16-byte key followed by the head of SHA-256 over it and `extra`.
Buffer extended(const Buffer& short_key, host::Bytes extra = {}) {
  Buffer message = short_key;
  message.insert(message.end(), extra.begin(), extra.end());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  Buffer out = short_key;
  for (int i = 0; i < 16; ++i) out.push_back(std::byte{digest[i]});
  return out;
}

// Each case wraps its VEK under one KEK and that KEK under "secret", and the check accepts only
// the target. A 16-byte VEK is found only if one of the three tweak derivations produces the
// target. An unrelated target, or a 24-byte VEK with no target, leaves nothing accepted, so the
// result is decryption_failed.
TEST(UnlockVolumeKey, KeyLengthsAndTweakDerivations) {
  std::mt19937_64 random(12);
  const Buffer kek = test::random_bytes(32, random);
  Uuid blob_uuid;
  for (auto& b : blob_uuid) b = std::byte(random());
  const Buffer short_key = test::random_bytes(16, random);
  const Buffer key32 = test::random_bytes(32, random);
  const Buffer key64 = test::random_bytes(64, random);
  struct Case {
    const char* name;
    Buffer vek;
    std::optional<Buffer> accepted;  // the only key the check accepts; none accepts nothing
    bool found;
  };
  const Case cases[] = {
      {"32 bytes as they are", key32, key32, true},
      {"64 bytes as AES-256-XTS", key64, key64, true},
      {"16 bytes, tweak from the key alone", short_key, extended(short_key), true},
      {"16 bytes, tweak from the key and its blob's UUID", short_key, extended(short_key, blob_uuid), true},
      {"16 bytes, tweak from the key and the volume UUID", short_key, extended(short_key, kVolumeUuid), true},
      {"16 bytes that no derivation makes right", short_key, key32, false},
      {"24 bytes", test::random_bytes(24, random), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<KeybagEntry> container{vek_entry(kek, c.vek, blob_uuid)};
    const std::vector<KeybagEntry> volume{kek_entry("secret", kek, kIterations)};
    std::optional<VolumeCryptoKey> target;
    // With no target, the check below returns false for every candidate.
    if (c.accepted) target = key_of(*c.accepted);
    const auto result = unlock_volume_key(
        kVolumeUuid, container, volume, host::as_bytes("secret"),
        [&](const VolumeCryptoKey& key) -> ApfsResult<bool> { return target && same_key(key, *target); });
    ASSERT_EQ(result.has_value(), c.found);
    if (c.found) {
      EXPECT_TRUE(same_key(*result, *target));
    } else {
      EXPECT_EQ(result.error(), ApfsError::decryption_failed());
    }
  }
}

TEST(UnlockVolumeKey, PassphrasesBlobsAndLimits) {
  std::mt19937_64 random(13);
  // The VEK is wrapped with AES-128, while the passphrase layer still uses AES-256.
  const Buffer kek = test::random_bytes(16, random);  // an AES-128 key-encryption key
  const Buffer vek = test::random_bytes(32, random);
  const Uuid other_volume{};
  const auto accept_all = [](const VolumeCryptoKey&) -> ApfsResult<bool> { return true; };
  // Decoys wrap the right KEK under the wrong passphrase, so each one costs a PBKDF2 run and a
  // failed unwrap.
  const auto decoys = [&](std::size_t n) {
    std::vector<KeybagEntry> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(kek_entry("not it", kek, 10));
    return out;
  };
  // The right entry is appended last, so it is tried after every decoy. When the declared count
  // exceeds kMaxKekIterations, derivation really uses that count, so the only reason the blob is
  // refused is the cap.
  const auto with_right = [&](std::vector<KeybagEntry> entries, std::uint32_t declared = 0) {
    entries.push_back(kek_entry("secret", kek, declared > kMaxKekIterations ? declared : kIterations, declared));
    return entries;
  };
  struct Case {
    const char* name;
    std::vector<KeybagEntry> container;
    std::vector<KeybagEntry> volume;
    const char* passphrase;
    bool found;
  };
  // The 16th and 17th cases show that at most 16 volume blobs are tried. A container entry owned
  // by another UUID is not used for this volume.
  const Case cases[] = {
      {"right passphrase", {vek_entry(kek, vek, {})}, with_right({}), "secret", true},
      {"wrong passphrase", {vek_entry(kek, vek, {})}, with_right({}), "Secret", false},
      {"empty passphrase", {vek_entry(kek, vek, {})}, with_right({}), "", false},
      {"the volume key belongs to another volume",
       {vek_entry(kek, vek, {}, other_volume)},
       with_right({}),
       "secret",
       false},
      {"no key-encryption blob", {vek_entry(kek, vek, {})}, {}, "secret", false},
      {"the right blob is the 16th tried", {vek_entry(kek, vek, {})}, with_right(decoys(15)), "secret", true},
      {"the right blob is the 17th", {vek_entry(kek, vek, {})}, with_right(decoys(16)), "secret", false},
      {"a blob over the iteration cap is skipped",
       {vek_entry(kek, vek, {})},
       with_right({}, kMaxKekIterations + 1),
       "secret",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = unlock_volume_key(kVolumeUuid, c.container, c.volume,
                                          host::as_bytes(std::string_view(c.passphrase)), accept_all);
    ASSERT_EQ(result.has_value(), c.found);
    if (c.found) {
      EXPECT_TRUE(same_key(*result, key_of(vek)));
    } else {
      EXPECT_EQ(result.error(), ApfsError::decryption_failed());
    }
  }

  // A check that cannot read the volume ends the unlock with its error.
  const auto failing = [](const VolumeCryptoKey&) -> ApfsResult<bool> {
    // An error from the check propagates unchanged instead of being turned into decryption_failed.
    return std::unexpected(ApfsError::object_not_found(0x402, 7));
  };
  const auto result =
      unlock_volume_key(kVolumeUuid, {vek_entry(kek, vek, {})}, with_right({}), host::as_bytes("secret"), failing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApfsError::object_not_found(0x402, 7));
}

}  // namespace
}  // namespace vandrel::core
