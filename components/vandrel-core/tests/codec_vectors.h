#pragma once

// Helpers shared by the codec tests: the compression fixture vectors and the
// SHA-256 of decoded output (testing::sha256_hex).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vandrel/core/base/error.h"
#include "vandrel/host/bytes.h"
#include "vandrel/testing/digest.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::core::test {

using testing::sha256_hex;

// name ("text_64k.bin") -> hex digest, from compression/SHA256SUMS.
inline std::map<std::string, std::string> compression_sums(const std::filesystem::path& dir) {
  std::map<std::string, std::string> sums;
  std::ifstream in(dir / "SHA256SUMS");
  std::string digest;
  std::string name;
  while (in >> digest >> name) sums[name] = digest;
  return sums;
}

// Sizes of the inputs the folder does not store.
inline std::size_t unstored_size(const std::string& stem) {
  if (stem == "zeros_1m") return 1 << 20;
  if (stem == "text_4m") return 4 << 20;
  return 0;
}

struct Vector {
  std::string name;
  std::vector<std::byte> encoded;
  std::size_t size = 0;  // decoded size
  std::string sha256;    // of the decoded bytes
};

// Every compression/NAME.<extension> with its expected size and digest, and the
// vendor folders' NAME.<extension>/NAME.expected pairs (`vendor_extension`).
inline std::vector<Vector> compression_vectors(const std::filesystem::path& dir, const std::string& extension,
                                               const std::vector<std::pair<std::string, std::string>>& vendor) {
  std::vector<Vector> vectors;
  const auto sums = compression_sums(dir);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != extension) continue;
    const std::string stem = entry.path().stem().string();
    Vector v{
        .name = entry.path().filename().string(), .encoded = testing::read_file(entry.path()), .size = 0, .sha256 = {}};
    const auto plain = dir / (stem + ".bin");
    v.size = std::filesystem::exists(plain) ? std::filesystem::file_size(plain) : unstored_size(stem);
    v.sha256 = sums.at(stem + ".bin");
    vectors.push_back(std::move(v));
  }
  for (const auto& [folder, pattern] : vendor) {
    for (const auto& entry : std::filesystem::directory_iterator(dir / folder)) {
      const std::string file = entry.path().filename().string();
      if (file.find(pattern) != 0 || entry.path().extension() == ".expected" || entry.path().extension() == ".sha256")
        continue;
      const auto expected =
          testing::read_file(entry.path().parent_path() / (entry.path().stem().string() + ".expected"));
      vectors.push_back(Vector{.name = folder + "/" + file,
                               .encoded = testing::read_file(entry.path()),
                               .size = expected.size(),
                               .sha256 = sha256_hex(expected)});
    }
  }
  return vectors;
}

inline std::vector<std::byte> bytes_of(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// A decoder that fills `out` exactly from `input`, or fails.
using FillDecoder = std::function<ApfsResult<void>(host::Bytes input, host::MutableBytes out)>;

// What damage to a valid encoding of `reference` must produce:
// - every cut in `cuts` (input lengths that lose data) is an error;
// - a declared size one byte short or one byte long is an error;
// - random byte flips either fail or succeed the same way twice into buffers
//   that held different bytes before, so no output byte is left unwritten
//   (a damaged stream never shows stale memory or zeros as content).
inline void expect_damage_detected(const FillDecoder& decode, const std::vector<std::byte>& encoded,
                                   const std::vector<std::byte>& reference, const std::vector<std::size_t>& cuts,
                                   unsigned seed) {
  std::vector<std::byte> out(reference.size());
  ASSERT_TRUE(decode(encoded, out));
  ASSERT_EQ(out, reference);
  for (const std::size_t cut : cuts) {
    std::vector<std::byte> cut_out(reference.size());
    EXPECT_FALSE(decode(std::span(encoded).first(cut), cut_out)) << "cut at " << cut;
  }
  if (!reference.empty()) {
    std::vector<std::byte> shorter(reference.size() - 1);
    EXPECT_FALSE(decode(encoded, shorter)) << "declared size one byte short";
  }
  std::vector<std::byte> longer(reference.size() + 1);
  EXPECT_FALSE(decode(encoded, longer)) << "declared size one byte long";

  std::mt19937 random(seed);
  for (int round = 0; round < 200; ++round) {
    auto damaged = encoded;
    for (int flips = 0; flips < 3; ++flips)
      damaged[random() % damaged.size()] ^= std::byte{static_cast<unsigned char>(1 + random() % 255)};
    std::vector<std::byte> zeros(reference.size(), std::byte{0x00});
    std::vector<std::byte> ones(reference.size(), std::byte{0xff});
    const bool first = static_cast<bool>(decode(damaged, zeros));
    const bool second = static_cast<bool>(decode(damaged, ones));
    EXPECT_EQ(first, second) << "round " << round;
    if (first && second) EXPECT_EQ(zeros, ones) << "round " << round << ": output bytes left unwritten";
  }
}

}  // namespace vandrel::core::test
