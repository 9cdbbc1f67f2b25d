/*
 * Helpers that build the byte inputs and expected values for crypto tests. Hex text, plain text
 * and seeded random draws become byte vectors, and DER items can be built and joined.
 * read_vector_records parses published vector files from kVectorsDir into one key-to-value map per
 * record.
 */
#pragma once

// Published test vectors from the files of python3-cryptography-vectors, and
// small helpers for the crypto tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vandrel/host/bytes.h"

namespace vandrel::core::test {

inline std::vector<std::byte> from_hex(std::string_view hex) {
  std::vector<std::byte> out;
  int high = -1;
  for (const char ch : hex) {
    int value = -1;
    if (ch >= '0' && ch <= '9') value = ch - '0';
    if (ch >= 'a' && ch <= 'f') value = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') value = ch - 'A' + 10;
    // Any non-hex character is skipped, so spaced or colon-separated hex parses; "0a 1B" gives
    // {0x0a, 0x1b}. A trailing odd nibble is dropped.
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      out.push_back(static_cast<std::byte>(high * 16 + value));
      high = -1;
    }
  }
  return out;
}

inline std::vector<std::byte> text_bytes(std::string_view text) {
  const auto bytes = host::as_bytes(text);
  return {bytes.begin(), bytes.end()};
}

inline std::vector<std::byte> random_bytes(std::size_t n, std::mt19937_64& random) {
  std::vector<std::byte> out(n);
  // Each byte keeps the low 8 bits of a 64-bit draw, so the same seed gives the same bytes.
  for (auto& b : out) b = static_cast<std::byte>(random());
  return out;
}

// One DER item, with a short or a two-byte long length.
inline std::vector<std::byte> tlv(std::uint8_t tag, const std::vector<std::byte>& value) {
  std::vector<std::byte> out{std::byte{tag}};
  // A length up to 127 takes one byte; 300 becomes 0x82 0x01 0x2c, which is two big-endian length
  // bytes.
  if (value.size() < 0x80) {
    out.push_back(static_cast<std::byte>(value.size()));
  } else {
    out.push_back(std::byte{0x82});
    out.push_back(static_cast<std::byte>(value.size() >> 8));
    out.push_back(static_cast<std::byte>(value.size() & 0xff));
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

inline std::vector<std::byte> concat(std::initializer_list<std::vector<std::byte>> parts) {
  std::vector<std::byte> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline const std::filesystem::path kVectorsDir = "/usr/lib/python3/dist-packages/cryptography_vectors";

// The records of a "Name = value" vector file: a blank line ends a record;
// a bare "FAIL" line becomes the field FAIL.
inline std::vector<std::map<std::string, std::string>> read_vector_records(const std::filesystem::path& path) {
  std::vector<std::map<std::string, std::string>> records;
  // If the file cannot be opened, getline fails at once and no records come back.
  std::ifstream in(path);
  std::map<std::string, std::string> current;
  std::string line;
  const auto flush = [&] {
    if (!current.empty()) records.push_back(current);
    current.clear();
  };
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    // Comment and bracketed section lines are skipped without ending the current record.
    if (line[0] == '#' || line[0] == '[') continue;
    if (line == "FAIL") {
      current["FAIL"] = "";
      continue;
    }
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    // If a key repeats within a record, the later value wins.
    current[line.substr(0, eq)] = line.substr(eq + 3);
  }
  // Keeps the last record when the file has no closing blank line.
  flush();
  return records;
}

}  // namespace vandrel::core::test
