// HMAC-SHA256, PBKDF2-HMAC-SHA256 and AES key unwrap against published
// vectors and against OpenSSL's own implementations.
#include "vandrel/core/crypto/key_derivation.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/aes_block_internal.h"
#include "crypto_vectors.h"

namespace vandrel::core {
namespace {

using test::from_hex;
using test::random_bytes;
using test::text_bytes;

// Each record in the RFC 4231 file supplies hex Key, Msg and MD fields for one HMAC-SHA256 check.
// The test is skipped, not failed, when the vector file is absent. ASSERT_FALSE on an empty parse
// keeps a file that reads as nothing from passing with zero checks.
TEST(HmacSha256, Rfc4231Vectors) {
  const auto path = test::kVectorsDir / "HMAC" / "rfc-4231-sha256.txt";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  const auto records = test::read_vector_records(path);
  ASSERT_FALSE(records.empty());
  for (const auto& record : records) {
    // Only the first 16 hex characters of the key label a failure, which is enough to tell the
    // records apart.
    SCOPED_TRACE(record.at("Key").substr(0, 16));
    const auto digest = hmac_sha256(from_hex(record.at("Key")), from_hex(record.at("Msg")));
    EXPECT_EQ(std::vector<std::byte>(digest.begin(), digest.end()), from_hex(record.at("MD")));
  }
}

// Reference PBKDF2 output from OpenSSL, used to compare against the code under test. Sizes are
// narrowed to int because PKCS5_PBKDF2_HMAC takes ints. EXPECT_EQ is used rather than ASSERT_EQ
// because gtest's ASSERT macros can only appear in functions returning void.
std::vector<std::byte> openssl_pbkdf2(host::Bytes password, host::Bytes salt, int iterations, std::size_t length) {
  std::vector<std::byte> out(length);
  EXPECT_EQ(
      PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), static_cast<int>(length), reinterpret_cast<unsigned char*>(out.data())),
      1);
  return out;
}

TEST(Pbkdf2HmacSha256, Rfc7914VectorsAndOpenSsl) {
  struct Case {
    const char* password;
    const char* salt;
    std::uint32_t iterations;
    // Hex of the first 32 derived bytes; each case derives exactly that many.
    const char* first_32;
  };
  const Case cases[] = {
      {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
      {"Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::vector<std::byte> out(32);
    // A true result means success; the 32-byte output span fixes the derived length.
    ASSERT_TRUE(pbkdf2_hmac_sha256(text_bytes(c.password), text_bytes(c.salt), c.iterations, out));
    EXPECT_EQ(out, from_hex(c.first_32));
  }

  // Random passwords (longer than a hash block too), salts, counts and
  // lengths that are not whole digests.
  std::mt19937_64 random(77);
  // Seed 77 keeps the rounds reproducible. Passwords run from 0 to 99 bytes, so some are empty and
  // some exceed the 64-byte SHA-256 block that HMAC hashes keys down from. Iterations run from 1
  // to 300. Lengths run from 1 to 80, so an 80-byte output spans three 32-byte blocks (32 + 32 +
  // 16) and ends partway through the last one.
  for (int round = 0; round < 24; ++round) {
    const auto password = random_bytes(random() % 100, random);
    const auto salt = random_bytes(1 + random() % 40, random);
    const auto iterations = static_cast<std::uint32_t>(1 + random() % 300);
    const std::size_t length = 1 + random() % 80;
    SCOPED_TRACE(::testing::Message() << "password " << password.size() << ", iterations " << iterations << ", length "
                                      << length);
    std::vector<std::byte> ours(length);
    ASSERT_TRUE(pbkdf2_hmac_sha256(password, salt, iterations, ours));
    EXPECT_EQ(ours, openssl_pbkdf2(password, salt, static_cast<int>(iterations), length));
  }

  // Filling the output with 7s first lets the next check show that a refused zero-iteration call
  // leaves all 32 bytes zeroed rather than untouched.
  std::vector<std::byte> out(32, std::byte{7});
  EXPECT_EQ(pbkdf2_hmac_sha256(text_bytes("p"), text_bytes("s"), 0, out).error(), ApfsError::decryption_failed());
  EXPECT_EQ(out, std::vector<std::byte>(32));
}

// The default AesKey and the portable one must match OpenSSL's ECB output for 128- and 256-bit
// keys and must invert it. The input is 37 whole blocks (592 bytes). With padding off, the update
// writes every block, so no final call is made.
TEST(AesKey, CpuAndPortablePathsMatchOpenSsl) {
  std::mt19937_64 random(5);
  for (const std::size_t key_size : {16u, 32u}) {
    SCOPED_TRACE(key_size);
    const auto key = random_bytes(key_size, random);
    const auto plain = random_bytes(16 * 37, random);
    std::vector<std::byte> expected(plain.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, key_size == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), nullptr),
              1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(expected.data()), &written,
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())),
              1);
    EVP_CIPHER_CTX_free(ctx);
    for (const bool portable : {false, true}) {
      SCOPED_TRACE(portable ? "portable" : "default");
      const auto aes = portable ? crypto_internal::AesKey::create_portable(key) : crypto_internal::AesKey::create(key);
      ASSERT_TRUE(aes);
      auto buffer = plain;
      // Both calls work in place, with the same source and destination pointer, and take a count
      // of 16-byte blocks rather than bytes.
      aes->encrypt(buffer.data(), buffer.data(), buffer.size() / 16);
      EXPECT_EQ(buffer, expected);
      aes->decrypt(buffer.data(), buffer.data(), buffer.size() / 16);
      EXPECT_EQ(buffer, plain);
    }
  }
  // A 24-byte key yields an empty result from create.
  EXPECT_FALSE(crypto_internal::AesKey::create(std::vector<std::byte>(24)));
}

TEST(Rfc3394Unwrap, Rfc3394Section4Vectors) {
  struct Case {
    const char* kek;
    const char* wrapped;
    // The empty-string check at the loop reads the first character, so every refused case must
    // have "" here.
    const char* key;  // empty: refused
  };
  // A successful unwrap yields 8 fewer bytes than it is given. A 24-byte input gives a 16-byte
  // key, 32 gives 24, and 40 gives 32. The refused cases are: 192-bit KEKs, a 16-byte input that
  // would leave only 8 bytes, a 25-byte input that is not a multiple of 8, and one whose last byte
  // differs by one bit, which fails the integrity check.
  const Case cases[] = {
      {"000102030405060708090A0B0C0D0E0F", "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5",
       "00112233445566778899AABBCCDDEEFF"},
      {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7", "00112233445566778899AABBCCDDEEFF"},
      {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1",
       "00112233445566778899AABBCCDDEEFF0001020304050607"},
      {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21",
       "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F"},
      // 192-bit key-encryption keys are not ours to take.
      {"000102030405060708090A0B0C0D0E0F1011121314151617", "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D", ""},
      {"000102030405060708090A0B0C0D0E0F1011121314151617",
       "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2", ""},
      // Wrapped data of 16 bytes, of 25, and one flipped bit.
      {"000102030405060708090A0B0C0D0E0F", "1FA68B0A8112B447AEF34BD8FB5A7B82", ""},
      {"000102030405060708090A0B0C0D0E0F", "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE500", ""},
      {"000102030405060708090A0B0C0D0E0F", "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE4", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrapped);
    const auto result = rfc3394_aes_unwrap(from_hex(c.kek), from_hex(c.wrapped));
    if (*c.key == 0) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), ApfsError::decryption_failed());
      continue;
    }
    ASSERT_TRUE(result);
    // The unwrapped key is exposed through span(), so it is copied into a vector before comparing.
    EXPECT_EQ(std::vector<std::byte>(result->span().begin(), result->span().end()), from_hex(c.key));
  }
}

// Every record in the 192-bit file must be refused, as must any record marked FAIL and any whose
// ciphertext is shorter than 24 bytes. All other records must unwrap to their P field.
TEST(Rfc3394Unwrap, NistKeyWrapFilesWithTheirFailures) {
  const auto dir = test::kVectorsDir / "keywrap" / "kwtestvectors";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  for (const char* name : {"KW_AD_128.txt", "KW_AD_256.txt", "KW_AD_192.txt"}) {
    SCOPED_TRACE(name);
    // The 192-bit file is recognised only by "192" appearing in its name.
    const bool refused_key = std::string_view(name).find("192") != std::string_view::npos;
    const auto records = test::read_vector_records(dir / name);
    ASSERT_FALSE(records.empty());
    for (const auto& record : records) {
      // Records without both a K and a C field carry no case and are passed over.
      if (!record.contains("K") || !record.contains("C")) continue;
      SCOPED_TRACE(record.at("C"));
      const auto wrapped = from_hex(record.at("C"));
      const auto result = rfc3394_aes_unwrap(from_hex(record.at("K")), wrapped);
      // Our wrapped keys are at least 24 bytes; shorter vectors are refused.
      if (refused_key || record.contains("FAIL") || wrapped.size() < 24) {
        EXPECT_FALSE(result);
        continue;
      }
      ASSERT_TRUE(result);
      EXPECT_EQ(std::vector<std::byte>(result->span().begin(), result->span().end()), from_hex(record.at("P")));
    }
  }
}

// There are 40 rounds, alternating 16- and 32-byte KEKs. Plaintexts are 16 + 8·(0..7) bytes, from
// 16 to 72, so every wrapped input is 24 bytes or more and a multiple of 8.
TEST(Rfc3394Unwrap, UnwrapsWhatOpenSslWraps) {
  std::mt19937_64 random(31);
  for (int round = 0; round < 40; ++round) {
    const std::size_t key_size = round % 2 == 0 ? 16 : 32;
    const auto kek = random_bytes(key_size, random);
    const auto plain = random_bytes(16 + 8 * (random() % 8), random);
    std::vector<std::byte> wrapped(plain.size() + 8);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL refuses wrap-mode ciphers in an EVP context unless this flag is set.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    int written = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, key_size == 16 ? EVP_aes_128_wrap() : EVP_aes_256_wrap(), nullptr,
                                 reinterpret_cast<const unsigned char*>(kek.data()), nullptr),
              1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(wrapped.data()), &written,
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())),
              1);
    EVP_CIPHER_CTX_free(ctx);
    // OpenSSL must have produced exactly plaintext + 8 bytes, or the unwrap below would be tested
    // on a partial buffer.
    ASSERT_EQ(static_cast<std::size_t>(written), wrapped.size());
    const auto result = rfc3394_aes_unwrap(kek, wrapped);
    ASSERT_TRUE(result);
    EXPECT_EQ(std::vector<std::byte>(result->span().begin(), result->span().end()), plain);
  }
}

}  // namespace
}  // namespace vandrel::core
