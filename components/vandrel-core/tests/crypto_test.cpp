/*
 * Checks XTS-AES decryption against OpenSSL. reference_ciphertext encrypts plaintext one data unit
 * at a time through EVP. XtsCiphers, the portable XtsState, VolumeCryptoKey and
 * aes128_xts_decrypt_units must each decrypt it back to the plaintext. The tests also run standard
 * vectors when installed and check that empty or sub-block units are left untouched.
 * VolumeCryptoKey accepts only 32 or 64 bytes, zeroes the caller's bytes in every case, and
 * decrypts alike through copies, moves and concurrent threads.
 */
#include "vandrel/core/crypto/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <random>
#include <sstream>

#include <thread>

#include "codec_vectors.h"
#include "crypto/xts_internal.h"

namespace vandrel::core {
namespace {

std::vector<std::byte> random_bytes(std::size_t n, std::mt19937_64& random) {
  std::vector<std::byte> out(n);
  // The conversion keeps the low 8 bits of each 64-bit draw.
  for (auto& b : out) b = static_cast<std::byte>(random());
  return out;
}

// OpenSSL's own XTS-AES, one data unit per call, as the oracle.
std::vector<std::byte> openssl_xts_encrypt(host::Bytes key, std::uint64_t unit, host::Bytes plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char iv[16] = {};
  // The tweak is the unit number in little-endian order in the first 8 bytes, and the rest stays
  // zero.
  for (int i = 0; i < 8; ++i) iv[i] = static_cast<unsigned char>(unit >> (8 * i));
  // XTS takes two AES keys end to end, so 32 bytes means AES-128 and 64 means AES-256.
  const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_128_xts() : EVP_aes_256_xts();
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv), 1);
  std::vector<std::byte> out(plain.size());
  int written = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                              reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())),
            1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Ciphertext of `plain` cut in units of `unit_size` from `first`, where only
// whole 16-byte blocks are encrypted and each unit's tail stays plain.
std::vector<std::byte> reference_ciphertext(host::Bytes key, std::uint64_t first, std::size_t unit_size,
                                            host::Bytes plain) {
  std::vector<std::byte> out(plain.begin(), plain.end());
  for (std::size_t start = 0, unit = 0; start < plain.size(); start += unit_size, ++unit) {
    // Example with 520-byte units: each full unit encrypts 512 bytes and keeps 8 plain, and a last
    // unit of 100 bytes encrypts 96 and keeps 4.
    const std::size_t whole = std::min(unit_size, plain.size() - start) / 16 * 16;
    // A unit tail under 16 bytes has nothing to encrypt and stays plain.
    if (whole == 0) continue;
    const auto encrypted = openssl_xts_encrypt(key, first + unit, plain.subspan(start, whole));
    std::copy(encrypted.begin(), encrypted.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
  }
  return out;
}

TEST(XtsDecrypt, MatchesOpenSslOnRandomData) {
  // A fixed seed makes every run use the same keys and data.
  std::mt19937_64 random(2024);
  struct Case {
    std::size_t key_size;
    std::size_t unit_size;
    std::size_t length;
    std::uint64_t first_unit;
  };
  const Case cases[] = {
      {32, 512, 512 * 300, 0},  // several batches of units
      {64, 512, 512 * 37, 1ull << 40},
      {32, 512, 1000, 7},              // two units, the second 488 bytes with an 8-byte tail
      {32, 512, 20, 3},                // one block and 4 bytes left as they are
      {32, 4096, 4096 * 3, 99},        // a larger unit
      {64, 520, 520 * 5 + 100, 12},    // units that are not whole blocks
      {32, 16, 16 * 2000, 5},          // the smallest unit
      {64, 65536, 65536 * 2 + 40, 3},  // units larger than one batch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key_size << "-byte key, unit " << c.unit_size << ", length " << c.length);
    auto key_bytes = random_bytes(c.key_size, random);
    const auto plain = random_bytes(c.length, random);
    auto buffer = reference_ciphertext(key_bytes, c.first_unit, c.unit_size, plain);
    // from_bytes zeroes what it is given, so it gets a copy and key_bytes stays intact for the
    // split below.
    auto key_copy = key_bytes;
    const auto key = VolumeCryptoKey::from_bytes(key_copy);
    ASSERT_TRUE(key);
    // The first half is the data key and the second half the tweak key, the same split OpenSSL
    // applies to the joined key.
    const std::size_t half = c.key_size / 2;
    const auto ciphers = XtsCiphers::create(c.key_size == 32 ? XtsKind::aes128 : XtsKind::aes256,
                                            std::span(key_bytes).first(half), std::span(key_bytes).subspan(half));
    ASSERT_TRUE(ciphers);
    // The same through OpenSSL's AES block functions, the path of CPUs
    // without AES instructions.
    const auto portable = crypto_internal::XtsState::create_portable(
        c.key_size == 32 ? XtsKind::aes128 : XtsKind::aes256, std::span(key_bytes).first(half),
        std::span(key_bytes).subspan(half));
    ASSERT_TRUE(portable);
    auto portable_buffer = buffer;
    // Decryption works in place on the buffer.
    ASSERT_TRUE(xts_decrypt_with_ciphers(*ciphers, c.first_unit, c.unit_size, buffer));
    EXPECT_EQ(buffer, plain);
    ASSERT_TRUE(xts_decrypt_with_ciphers(*portable, c.first_unit, c.unit_size, portable_buffer));
    EXPECT_EQ(portable_buffer, plain);
    // decrypt_units always uses the fixed unit size, so only those cases can be checked through
    // the key.
    if (c.unit_size == kXtsDataUnitSize) {
      auto again = reference_ciphertext(key_bytes, c.first_unit, c.unit_size, plain);
      ASSERT_TRUE(key->decrypt_units(c.first_unit, again));
      EXPECT_EQ(again, plain);
    }
  }
}

std::vector<std::byte> hex_bytes(const std::string& hex) {
  std::vector<std::byte> out;
  // A trailing odd digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::byte>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct XtsVector {
  std::string comment;
  std::vector<std::byte> key, iv, plain, cipher;
};

// The test-vector file format: "Name: value" lines, values continued with a
// trailing backslash, one vector per "Test:" line.
std::vector<XtsVector> read_xts_vectors(const std::filesystem::path& path) {
  std::vector<XtsVector> vectors;
  std::ifstream in(path);
  std::string line;
  XtsVector current;
  std::string field;
  std::string value;
  // Only hex digits are kept from a value, so spaces and separators inside it are ignored; Comment
  // keeps its raw text.
  const auto store = [&] {
    std::string hex;
    for (char ch : value) {
      if (std::isxdigit(static_cast<unsigned char>(ch))) hex += ch;
    }
    if (field == "Key") current.key = hex_bytes(hex);
    if (field == "IV") current.iv = hex_bytes(hex);
    if (field == "Plaintext") current.plain = hex_bytes(hex);
    if (field == "Ciphertext") current.cipher = hex_bytes(hex);
    if (field == "Comment") current.comment = value;
    // A Test line closes the vector, so the fields read since the last Test line belong to it.
    if (field == "Test") {
      vectors.push_back(current);
      current = {};
    }
  };
  bool continued = false;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (continued) {
      value += line;
    } else {
      const auto colon = line.find(':');
      // Blank lines, # lines and lines without a colon are skipped, unless they continue a value.
      if (line.empty() || line[0] == '#' || colon == std::string::npos) continue;
      field = line.substr(0, colon);
      value = line.substr(colon + 1);
    }
    continued = !value.empty() && value.back() == '\\';
    if (continued) {
      value.pop_back();
    } else {
      store();
    }
  }
  return vectors;
}

TEST(XtsDecrypt, Ieee1619Vectors) {
  const std::filesystem::path path = "/usr/share/crypto++/TestVectors/xts.txt";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "IEEE 1619 vectors (package libcrypto++-utils) are not installed";
  int checked = 0;
  for (const auto& v : read_xts_vectors(path)) {
    // Our unit numbers are 64-bit and we never steal ciphertext: take the
    // vectors that fit both.
    const bool fits =
        v.iv.size() == 16 && std::all_of(v.iv.begin() + 8, v.iv.end(), [](std::byte b) { return b == std::byte{0}; });
    if (!fits || v.plain.size() % 16 != 0 || (v.key.size() != 32 && v.key.size() != 64)) continue;
    SCOPED_TRACE(v.comment);
    // The unit number is the low 8 bytes of the IV, read little-endian.
    std::uint64_t unit = host::load_le<std::uint64_t>(v.iv, 0);
    auto buffer = v.cipher;
    const std::size_t half = v.key.size() / 2;
    const auto ciphers = XtsCiphers::create(v.key.size() == 32 ? XtsKind::aes128 : XtsKind::aes256,
                                            std::span(v.key).first(half), std::span(v.key).subspan(half));
    ASSERT_TRUE(ciphers);
    // Passing the whole length as the unit size decrypts each vector as one data unit.
    ASSERT_TRUE(xts_decrypt_with_ciphers(*ciphers, unit, buffer.size(), buffer));
    EXPECT_EQ(buffer, v.plain);
    // The AES-128 entry point takes the two 16-byte keys separately.
    if (v.key.size() == 32) {
      auto again = v.cipher;
      ASSERT_TRUE(aes128_xts_decrypt_units(std::span(v.key).first(16), std::span(v.key).subspan(16), unit, again.size(),
                                           again));
      EXPECT_EQ(again, v.plain);
    }
    ++checked;
  }
  EXPECT_GE(checked, 14);  // vectors 1 to 14 of the standard's appendix
}

TEST(XtsDecrypt, EmptyBufferAndTinyUnitsChangeNothing) {
  std::vector<std::byte> key(32, std::byte{1});
  const auto ciphers = XtsCiphers::create(XtsKind::aes128, std::span(key).first(16), std::span(key).subspan(16));
  ASSERT_TRUE(ciphers);
  std::vector<std::byte> buffer(64, std::byte{0x5a});
  const auto before = buffer;
  // A 15-byte unit holds no whole 16-byte block, so nothing is decrypted.
  ASSERT_TRUE(xts_decrypt_with_ciphers(*ciphers, 0, 15, buffer));
  EXPECT_EQ(buffer, before);
  ASSERT_TRUE(xts_decrypt_with_ciphers(*ciphers, 0, 512, std::span(buffer).first(0)));
  EXPECT_EQ(buffer, before);
}

TEST(VolumeCryptoKey, BuildsFromBytesAndWipesThem) {
  std::mt19937_64 random(9);
  for (std::size_t size : {32u, 64u}) {
    auto raw = random_bytes(size, random);
    const auto original = raw;
    const auto key = VolumeCryptoKey::from_bytes(raw);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->kind(), size == 32 ? XtsKind::aes128 : XtsKind::aes256);
    // The caller's bytes are zeroed once the key is built.
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](std::byte b) { return b == std::byte{0}; }));

    // A copy, and a copy of a moved key, decrypt like the original.
    const auto plain = random_bytes(2048, random);
    const auto cipher = reference_ciphertext(original, 40, 512, plain);
    VolumeCryptoKey copy = *key;
    VolumeCryptoKey moved = std::move(copy);
    // Copy-constructed from the moved key, then assigned over from the original, so assignment
    // onto an existing key is covered too.
    VolumeCryptoKey assigned = moved;
    assigned = *key;
    for (const VolumeCryptoKey* k :
         {static_cast<const VolumeCryptoKey*>(&*key), static_cast<const VolumeCryptoKey*>(&moved),
          static_cast<const VolumeCryptoKey*>(&assigned)}) {
      auto buffer = cipher;
      ASSERT_TRUE(k->decrypt_units(40, buffer));
      EXPECT_EQ(buffer, plain);
    }
  }
}

TEST(VolumeCryptoKey, ManyThreadsDecryptThroughCopiesOfOneKey) {
  std::mt19937_64 random(17);
  auto raw = random_bytes(64, random);
  const auto original = raw;
  const auto key = VolumeCryptoKey::from_bytes(raw);
  ASSERT_TRUE(key);
  const auto plain = random_bytes(512 * 64, random);
  const auto cipher = reference_ciphertext(original, 1000, 512, plain);
  std::vector<int> good(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < good.size(); ++t) {
    // Half the threads share the key itself, half hold their own copies.
    threads.emplace_back([&, t, copy = *key] {
      const VolumeCryptoKey& use = t % 2 == 0 ? *key : copy;
      for (int round = 0; round < 50; ++round) {
        auto buffer = cipher;
        if (use.decrypt_units(1000, buffer) && buffer == plain) ++good[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every thread must succeed in all 50 rounds.
  EXPECT_EQ(good, std::vector<int>(8, 50));
}

TEST(VolumeCryptoKey, OtherLengthsFailAndAreWiped) {
  for (std::size_t size : {0u, 16u, 48u, 65u}) {
    std::vector<std::byte> raw(size, std::byte{0x77});
    const auto key = VolumeCryptoKey::from_bytes(raw);
    ASSERT_FALSE(key);
    // Every rejected length gives the same decryption_failed error, and its bytes are zeroed as
    // well.
    EXPECT_EQ(key.error(), ApfsError::decryption_failed());
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](std::byte b) { return b == std::byte{0}; }));
  }
}

}  // namespace
}  // namespace vandrel::core
