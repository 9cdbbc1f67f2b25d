/*
 * Tests decode_lzvn_block and decode_lzvn_into, which expand an LZVN byte stream into an output of
 * a declared size. Fixture vectors are checked against their recorded SHA-256 digests. Hand-built
 * streams cover each opcode class and each truncation or bad-distance error text. Damaged fixture
 * streams must either fail or fill every output byte. The hand-built cases pass the expected
 * length as the declared size, so a stream that stops short or runs past that size fails with its
 * own message instead of passing.
 */
#include "vandrel/core/codec/lzvn.h"

#include <gtest/gtest.h>

#include "codec_vectors.h"

namespace vandrel::core {
namespace {

using test::bytes_of;

// Copies the decoded bytes into a string so a case can compare them with its expected text.
std::string text_of(const host::Buffer& bytes) { return std::string(host::as_chars(bytes)); }

TEST(DecodeLzvn, FixtureVectorsDecodeToTheirDigests) {
  VANDREL_FIXTURE_OR_SKIP(dir, "compression");
  // The vectors come from both named fixture sets. The size check below makes a missing or emptied
  // set fail rather than pass with nothing decoded.
  const auto vectors = test::compression_vectors(dir, ".lzvn", {{"lzvn-apple", ""}, {"dissect-util", "lzvn_"}});
  ASSERT_GE(vectors.size(), 16u);
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    // Each vector's recorded size becomes the declared limit, so the decoder must produce exactly
    // that many bytes for the digest to match.
    const auto out = decode_lzvn_block(v.encoded, v.size);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(test::sha256_hex(*out), v.sha256);
  }
}

TEST(DecodeLzvn, OpcodeClasses) {
  struct Case {
    const char* name;
    std::vector<std::byte> input;
    std::string expected;
  };
  const Case cases[] = {
      // small literal "abc", then 0x18: small distance, no literals, match 6 at distance 3.
      {"small distance", bytes_of({0xe3, 'a', 'b', 'c', 0x18, 0x03, 0x06}), "abcabcabc"},
      {"bytes after the end are ignored", bytes_of({0xe2, 'x', 'y', 0x06, 0xff, 0xff}), "xy"},
      {"no end opcode", bytes_of({0xe2, 'x', 'y'}), "xy"},
      {"no-ops", bytes_of({0x0e, 0xe1, 'q', 0x16, 0x06}), "q"},
      // 0x46: previous distance with one literal and match 3, reusing distance 2.
      {"previous distance", bytes_of({0xe2, 'a', 'b', 0x00, 0x02, 0x46, 'c', 0x06}), "ababacaca"},
      // 0x07: large distance 2 (little-endian u16), match 3; 0xf2: small match 2.
      {"large distance and small match", bytes_of({0xe2, 'a', 'b', 0x07, 0x02, 0x00, 0xf2, 0x06}), "abababa"},
      // 0xa0: medium distance: match ((0 << 2) | 1) + 3 = 4, distance (0 << 6) | (0x05 >> 2) = 1.
      {"medium distance", bytes_of({0xe1, 'z', 0xa0, 0x05, 0x00, 0x06}), "zzzzz"},
      {"large literal",
       [] {
         // The large literal opcode 0xe0 takes its length as the next byte plus 16, so 0x01 here
         // gives the 17 'k' bytes that follow.
         auto in = bytes_of({0xe0, 0x01});
         for (int i = 0; i < 17; ++i) in.push_back(std::byte{'k'});
         in.push_back(std::byte{0x06});
         return in;
       }(),
       std::string(17, 'k')},
      // 0xf0: large match of byte1 + 16.
      {"large match", bytes_of({0xe1, 'm', 0x00, 0x01, 0xf0, 0x00, 0x06}), std::string(20, 'm')},
      // Opcodes encoders never emit decode by their low three bits.
      {"0x70 small distance", bytes_of({0xe1, 'u', 0x70, 0x01, 'w', 0x06}), "u" + std::string(10, 'w')},
      {"0xde previous distance", bytes_of({0xe1, 'v', 0x00, 0x01, 0xde, 'a', 'b', 'c', 0x06}),
       "vvvvabc" + std::string(6, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The declared size is the expected text length. For "bytes after the end are ignored", this
    // shows that decoding stops at 0x06 without reading the two 0xff bytes.
    const auto out = decode_lzvn_block(c.input, c.expected.size());
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(text_of(*out), c.expected);
  }
}

TEST(DecodeLzvn, RejectsTruncatedAndInvalidStreams) {
  struct Case {
    const char* name;
    std::vector<std::byte> input;
    std::size_t size;
    std::string error;
  };
  // In "distance one past the output", two bytes have been written when distance 3 is asked for,
  // so the match would start before offset 0. The edge check after the loop shows that distance 2
  // at the same point is accepted.
  const Case cases[] = {
      {"large literal length", bytes_of({0xe0}), 20, "LZVN large literal length truncated"},
      {"large literal data", bytes_of({0xe0, 0x00, 'a'}), 20, "LZVN large literal data truncated"},
      {"large match", bytes_of({0xe1, 'a', 0xf0}), 20, "LZVN large match truncated"},
      {"small literal", bytes_of({0xe3, 'a'}), 3, "LZVN small literal truncated"},
      {"medium match", bytes_of({0xa0, 0x00}), 4, "LZVN medium match truncated"},
      {"medium literal", bytes_of({0xb8, 0x04, 0x00, 'a'}), 9, "LZVN medium literal truncated"},
      {"previous distance literal", bytes_of({0xc6, 'a'}), 9, "LZVN prev-dist literal truncated"},
      {"large distance", bytes_of({0x07, 0x01}), 3, "LZVN large-dist truncated"},
      {"large distance literal", bytes_of({0x47, 0x01, 0x00}), 4, "LZVN large-dist literal truncated"},
      {"small distance", bytes_of({0x00}), 3, "LZVN small-dist truncated"},
      {"small distance literal", bytes_of({0x40, 0x01}), 4, "LZVN small-dist literal truncated"},
      {"match before any distance", bytes_of({0xe1, 'a', 0xf3}), 4, "LZVN invalid match distance 0 at output offset 1"},
      {"distance one past the output", bytes_of({0xe2, 'a', 'b', 0x00, 0x03}), 5,
       "LZVN invalid match distance 3 at output offset 2"},
      // Long enough input and output for the fixed-size fast path.
      {"distance past the output on the fast path",
       [] {
         // 0x04 + 16 = 20 literal 'a' bytes, so the bad distance is met at output offset 20.
         auto in = bytes_of({0xe0, 0x04});
         in.insert(in.end(), 20, std::byte{'a'});
         const auto op = bytes_of({0x00, 0x30});  // small distance 48 after 20 bytes
         in.insert(in.end(), op.begin(), op.end());
         // These 24 no-op bytes make the input long enough to take the fast path, where the
         // distance must still be checked.
         in.insert(in.end(), 24, std::byte{0x0e});
         return in;
       }(),
       100, "LZVN invalid match distance 48 at output offset 20"},
      {"output past the declared size", bytes_of({0xe3, 'a', 'b', 'c', 0x06}), 2,
       "LZVN output exceeded declared limit"},
      {"match past the declared size", bytes_of({0xe1, 'a', 0x00, 0x01}), 3, "LZVN output exceeded declared limit"},
      {"short output", bytes_of({0xe2, 'a', 'b', 0x06}), 3, "LZVN output ended at 2 bytes, 3 expected"},
      {"empty input", {}, 1, "LZVN output ended at 0 bytes, 1 expected"},
      {"size over the cap", bytes_of({0x06}), kDecompressedSizeCap + 1,
       "LZVN output size 268435457 exceeds safety cap (268435456 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = decode_lzvn_block(c.input, c.size);
    ASSERT_FALSE(out);
    // Errors compare as whole values, so each message is pinned exactly, including the offsets and
    // sizes it reports, such as 268435457 for a cap of 268435456.
    EXPECT_EQ(out.error(), ApfsError::invalid_structure(c.error));
  }
  // A distance equal to the output length is the first byte: accepted.
  const auto edge = decode_lzvn_block(bytes_of({0xe2, 'a', 'b', 0x00, 0x02}), 5);
  ASSERT_TRUE(edge);
  EXPECT_EQ(text_of(*edge), "ababa");
}

TEST(DecodeLzvn, MatchesReachIntoEarlierOutput) {
  // Offsets 0 and 1 already hold "hi". Starting the decode at offset 2 lets a match copy from
  // bytes this stream never wrote.
  host::Buffer out(7);
  out[0] = std::byte{'h'};
  out[1] = std::byte{'i'};
  const auto input = bytes_of({0xf5, 0x06});  // small match 5 with distance 0: no distance yet
  // This fails because no distance has been set yet, the same rule as "match before any distance"
  // for decode_lzvn_block.
  EXPECT_FALSE(decode_lzvn_into(input, out, 2));
  const auto with_distance = bytes_of({0x10, 0x02, 0x06});  // small distance 2, match 5
  // Distance 2 from offset 2 repeats "hi" for five bytes, giving "hihih" at offsets 2 to 6, so the
  // whole buffer reads "hihihih".
  ASSERT_TRUE(decode_lzvn_into(with_distance, out, 2));
  EXPECT_EQ(text_of(out), "hihihih");
}

TEST(DecodeLzvn, DamagedVectorsFailOrDecodeEveryByte) {
  VANDREL_FIXTURE_OR_SKIP(dir, "compression");
  for (const char* name : {"text_64k", "mixed_200k", "pattern_70k"}) {
    SCOPED_TRACE(name);
    const auto encoded = testing::read_file(dir / (std::string(name) + ".lzvn"));
    const auto reference = testing::read_file(dir / (std::string(name) + ".bin"));
    // The last 8 bytes are the end opcode and its padding: cutting them loses no data.
    test::expect_damage_detected(
        [](host::Bytes input, host::MutableBytes out) { return decode_lzvn_into(input, out, 0); }, encoded, reference,
        {1, encoded.size() / 3, encoded.size() / 2, encoded.size() - 9}, 42);
  }
}

}  // namespace
}  // namespace vandrel::core
