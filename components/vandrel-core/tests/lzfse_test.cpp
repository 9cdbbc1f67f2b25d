/*
 * Tests LZFSE stream decoding on fixture files and on hand-built streams. Helpers build stored
 * ("bvx-") and LZVN ("bvxn") blocks with little-endian length fields, plus an end marker. Another
 * helper rewrites every v2 entropy block into the v1 header layout through decode_entropy_header,
 * so both layouts must decode to the same digest. Malformed and damaged inputs must fail with an
 * exact error or message, and fixture-based tests skip when the compression fixtures are absent.
 */
#include "vandrel/core/codec/lzfse.h"

#include <gtest/gtest.h>

#include "codec_vectors.h"
#include "codec/lzfse_entropy_internal.h"

namespace vandrel::core {
namespace {

using test::bytes_of;

// The layout is a 4-byte magic, the payload length as a 32-bit little-endian value at offset 4,
// then the payload. For example, "ab" becomes b v x - 02 00 00 00 a b.
std::vector<std::byte> stored_block(std::string_view payload) {
  std::vector<std::byte> out = bytes_of({'b', 'v', 'x', '-', 0, 0, 0, 0});
  host::store_le<std::uint32_t>(out, 4, static_cast<std::uint32_t>(payload.size()));
  for (char c : payload) out.push_back(static_cast<std::byte>(c));
  return out;
}

// The decoded size goes at offset 4 and the encoded payload length at offset 8, ahead of the
// payload.
std::vector<std::byte> lzvn_block(std::size_t raw, const std::vector<std::byte>& lzvn) {
  std::vector<std::byte> out = bytes_of({'b', 'v', 'x', 'n', 0, 0, 0, 0, 0, 0, 0, 0});
  host::store_le<std::uint32_t>(out, 4, static_cast<std::uint32_t>(raw));
  host::store_le<std::uint32_t>(out, 8, static_cast<std::uint32_t>(lzvn.size()));
  out.insert(out.end(), lzvn.begin(), lzvn.end());
  return out;
}

std::vector<std::byte> concat(std::initializer_list<std::vector<std::byte>> parts) {
  std::vector<std::byte> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The end marker is the magic alone, with no length fields.
const std::vector<std::byte> kEnd = bytes_of({'b', 'v', 'x', '$'});

// The same stream with every "bvx2" block rewritten in the older "bvx1" form,
// whose header stores every field and frequency as a plain integer.
std::vector<std::byte> with_v1_blocks(host::Bytes stream) {
  std::vector<std::byte> out;
  std::size_t pos = 0;
  // Fewer than 4 trailing bytes stop the walk and are not copied.
  while (pos + 4 <= stream.size()) {
    const auto magic = host::as_chars(stream.subspan(pos, 4));
    std::size_t length = 4;
    if (magic == "bvx2") {
      // Only the decoded fields are needed. The v1 header stores them at fixed offsets, with the
      // frequencies as 16-bit values from 0x32, and the literal and LMD payloads are copied
      // unchanged after it.
      const auto h = lzfse::decode_entropy_header(stream, pos, true);
      EXPECT_TRUE(h);
      std::vector<std::byte> v1(lzfse::kV1HeaderSize);
      const std::byte name[] = {std::byte{'b'}, std::byte{'v'}, std::byte{'x'}, std::byte{'1'}};
      std::copy(std::begin(name), std::end(name), v1.begin());
      host::store_le<std::uint32_t>(v1, 0x04, h->n_raw_bytes);
      // The v1 header's field at 0x08 holds the sum of both payload sizes.
      host::store_le<std::uint32_t>(v1, 0x08, h->n_literal_payload_bytes + h->n_lmd_payload_bytes);
      host::store_le<std::uint32_t>(v1, 0x0c, h->n_literals);
      host::store_le<std::uint32_t>(v1, 0x10, h->n_matches);
      host::store_le<std::uint32_t>(v1, 0x14, h->n_literal_payload_bytes);
      host::store_le<std::uint32_t>(v1, 0x18, h->n_lmd_payload_bytes);
      host::store_le<std::uint32_t>(v1, 0x1c, static_cast<std::uint32_t>(h->literal_bits));
      for (int i = 0; i < 4; ++i) host::store_le<std::uint16_t>(v1, 0x20 + 2 * i, h->literal_state[i]);
      host::store_le<std::uint32_t>(v1, 0x28, static_cast<std::uint32_t>(h->lmd_bits));
      host::store_le<std::uint16_t>(v1, 0x2c, h->l_state);
      host::store_le<std::uint16_t>(v1, 0x2e, h->m_state);
      host::store_le<std::uint16_t>(v1, 0x30, h->d_state);
      for (std::size_t i = 0; i < lzfse::kFrequencyCount; ++i)
        host::store_le<std::uint16_t>(v1, 0x32 + 2 * i, h->frequencies[i]);
      out.insert(out.end(), v1.begin(), v1.end());
      const std::size_t payload = h->n_literal_payload_bytes + h->n_lmd_payload_bytes;
      const auto body = stream.subspan(pos + h->header_size, payload);
      out.insert(out.end(), body.begin(), body.end());
      pos += h->header_size + payload;
      continue;
    }
    // Any other magic, including the end marker, keeps length 4 and is copied as is.
    if (magic == "bvx-") length = 8 + host::load_le<std::uint32_t>(stream, pos + 4);
    if (magic == "bvxn") length = 12 + host::load_le<std::uint32_t>(stream, pos + 8);
    const auto block = stream.subspan(pos, length);
    out.insert(out.end(), block.begin(), block.end());
    pos += length;
  }
  return out;
}

std::vector<std::byte> fixture_bytes(const std::filesystem::path& dir, const std::string& name) {
  return testing::read_file(dir / name);
}

TEST(DecompressLzfse, FixtureVectorsDecodeToTheirDigests) {
  VANDREL_FIXTURE_OR_SKIP(dir, "compression");
  const auto vectors = test::compression_vectors(dir, ".lzfse", {{"dissect-util", "lzfse_"}});
  // At least 14 vectors must be found; each is decoded with its known size and checked by SHA-256.
  ASSERT_GE(vectors.size(), 14u);
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    const auto out = decompress_lzfse_stream(v.encoded, v.size);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(test::sha256_hex(*out), v.sha256);
  }
}

TEST(DecompressLzfse, VersionOneBlocksDecodeLikeVersionTwo) {
  VANDREL_FIXTURE_OR_SKIP(dir, "compression");
  const auto sums = test::compression_sums(dir);
  for (const char* stem : {"text_64k", "mixed_200k", "zeros_1m"}) {
    SCOPED_TRACE(stem);
    const auto v1 = with_v1_blocks(fixture_bytes(dir, std::string(stem) + ".lzfse"));
    // Finding the end marker shows the rewrite walked the whole stream.
    ASSERT_NE(std::search(v1.begin(), v1.end(), kEnd.begin(), kEnd.end()), v1.end());
    // zeros_1m uses 1 << 20 = 1048576 bytes; the other stems take their size from the .bin file.
    const std::size_t size =
        std::string(stem) == "zeros_1m" ? 1 << 20 : std::filesystem::file_size(dir / (std::string(stem) + ".bin"));
    const auto out = decompress_lzfse_stream(v1, size);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(test::sha256_hex(*out), sums.at(std::string(stem) + ".bin"));
  }
}

TEST(DecompressLzfse, WalksStoredAndLzvnBlocks) {
  struct Case {
    const char* name;
    std::vector<std::byte> input;
    std::string expected;
  };
  // The stored case yields 6 + 5 = 11 bytes. In the LZVN case, 3 stored bytes plus 6 decoded give
  // 9. One to three trailing bytes are not a block and end the walk without error, and an empty
  // stream with size 0 gives empty output.
  const Case cases[] = {
      {"stored blocks", concat({stored_block("hello "), stored_block("world"), kEnd}), "hello world"},
      {"bytes after the end are ignored", concat({stored_block("ab"), kEnd, bytes_of({0xff, 0xff, 0xff, 0xff, 0xff})}),
       "ab"},
      {"one to three trailing bytes end the walk", concat({stored_block("ab"), bytes_of({'b', 'v', 'x'})}), "ab"},
      {"empty stream", {}, ""},
      // The LZVN block's match reaches back into the stored block before it.
      {"lzvn block reusing earlier output",
       concat({stored_block("abc"), lzvn_block(6, bytes_of({0x18, 0x03, 0x06})), kEnd}), "abcabcabc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = decompress_lzfse_stream(c.input, c.expected.size());
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(host::as_chars(*out), c.expected);
  }
}

TEST(DecompressLzfse, RejectsMalformedStreams) {
  struct Case {
    const char* name;
    std::vector<std::byte> input;
    std::size_t size;
    ApfsError error;
  };
  const auto invalid = [](const char* text) { return ApfsError::invalid_structure(text); };
  // Header cases cut a block before its length fields. Payload cases declare more bytes than
  // follow: 3 against 2 for the stored block, 9 against 1 for the LZVN block. The size cases
  // decode 6 bytes against a declared 5, and 3 against a declared 4.
  const Case cases[] = {
      {"not a block", bytes_of({'x', 'v', 'x', '-', 0, 0, 0, 0}), 0, ApfsError::unsupported_compression(11)},
      {"unknown block kind", bytes_of({'b', 'v', 'x', '3', 0, 0, 0, 0}), 0, ApfsError::unsupported_compression(11)},
      {"stored header", bytes_of({'b', 'v', 'x', '-', 1, 0}), 1, invalid("Truncated LZFSE bvx- header")},
      {"stored payload", bytes_of({'b', 'v', 'x', '-', 3, 0, 0, 0, 'a', 'b'}), 3,
       invalid("Truncated LZFSE bvx- payload")},
      {"lzvn header", bytes_of({'b', 'v', 'x', 'n', 3, 0, 0, 0, 1, 0}), 3, invalid("Truncated LZFSE bvxn header")},
      {"lzvn payload", bytes_of({'b', 'v', 'x', 'n', 3, 0, 0, 0, 9, 0, 0, 0, 0xe3}), 3,
       invalid("Truncated LZFSE bvxn payload")},
      {"lzvn block shorter than its raw length", concat({lzvn_block(4, bytes_of({0xe2, 'a', 'b', 0x06})), kEnd}), 4,
       invalid("LZVN output ended at 2 bytes, 4 expected")},
      {"blocks past the declared size", concat({stored_block("abc"), stored_block("def"), kEnd}), 5,
       invalid("LZFSE output exceeded declared size")},
      {"stream shorter than declared", concat({stored_block("abc"), kEnd}), 4,
       invalid("LZFSE stream ended at 3 bytes, 4 expected")},
      {"v2 header", bytes_of({'b', 'v', 'x', '2', 0, 0, 0, 0}), 0, invalid("Truncated LZFSE bvx2 header")},
      {"v1 header", bytes_of({'b', 'v', 'x', '1', 0, 0, 0, 0}), 0, invalid("Truncated LZFSE bvx1 header")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = decompress_lzfse_stream(c.input, c.size);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
  }
}

// Fields of the first "bvx2" block of a real stream, damaged one at a time.
TEST(DecompressLzfse, RejectsDamagedEntropyBlocks) {
  VANDREL_FIXTURE_OR_SKIP(dir, "compression");
  const auto original = fixture_bytes(dir, "text_64k.lzfse");
  ASSERT_EQ(host::as_chars(std::span(original).first(4)), "bvx2");
  // Header fields sit in 64-bit little-endian words starting at byte 8. This helper overwrites
  // width bits at offset in word word. For example, (2, 0, 32, 31) sets the low 32 bits of bytes
  // 24–31 to 31, which the header-size case expects to be reported.
  const auto packed = [](std::vector<std::byte>& b, std::size_t word, unsigned offset, unsigned width,
                         std::uint64_t value) {
    std::uint64_t v = host::load_le<std::uint64_t>(b, 8 + 8 * word);
    const std::uint64_t mask = ((std::uint64_t{1} << width) - 1) << offset;
    v = (v & ~mask) | ((value << offset) & mask);
    host::store_le<std::uint64_t>(b, 8 + 8 * word, v);
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<std::byte>&)> damage;
    std::string error;
    // 65536 is the decoded length of text_64k, so only the case that changes it tests a declared
    // size above the block's output.
    std::size_t size = 65536;
  };
  const Case cases[] = {
      {"literal state past its table",
       [&](auto& b) {
         packed(b, 1, 0, 10, 1023);
         packed(b, 2, 32, 10, 64);
       },
       "Invalid LZFSE bvx2 block header"},
      {"distance state past its table", [&](auto& b) { packed(b, 2, 52, 10, 256); }, "Invalid LZFSE bvx2 block header"},
      {"header smaller than its fixed part", [&](auto& b) { packed(b, 2, 0, 32, 31); },
       "Invalid LZFSE bvx2 header size 31"},
      {"frequency table cut short", [&](auto& b) { packed(b, 2, 0, 32, 40); }, "Invalid LZFSE bvx2 frequency table"},
      {"header past the input", [&](auto& b) { packed(b, 2, 0, 32, 0xffffff); }, "Truncated LZFSE bvx2 header"},
      {"payload past the input", [&](auto& b) { packed(b, 1, 40, 20, 0xfffff); }, "Truncated LZFSE bvx2 payload"},
      {"too many matches", [&](auto& b) { packed(b, 0, 40, 20, 10001); },
       "LZFSE bvx2 block holds 1504 literals and 10001 matches, more than one block may"},
      {"raw length past the declared size", [&](auto& b) { host::store_le<std::uint32_t>(b, 4, 65537); },
       "LZFSE output exceeded declared size"},
      {"raw length shorter than the block's output", [&](auto& b) { host::store_le<std::uint32_t>(b, 4, 65535); },
       "LZFSE output exceeded declared size"},
      {"raw length longer than the block's output", [&](auto& b) { host::store_le<std::uint32_t>(b, 4, 65537); },
       "LZFSE bvx2 block decoded to 65536 bytes, 65537 expected", 65537},
      {"stream cut inside the block", [&](auto& b) { b.resize(b.size() / 2); }, "Truncated LZFSE bvx2 payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto damaged = original;
    c.damage(damaged);
    const auto out = decompress_lzfse_stream(damaged, c.size);
    ASSERT_FALSE(out);
    // message() prefixes every structure error with "Invalid APFS structure: ".
    EXPECT_EQ(out.error().message(), "Invalid APFS structure: " + c.error);
  }
}

TEST(DecompressLzfse, DamagedVectorsFailOrDecodeEveryByte) {
  VANDREL_FIXTURE_OR_SKIP(dir, "compression");
  for (const char* name : {"text_64k", "mixed_200k", "pattern_70k", "text_4000"}) {
    SCOPED_TRACE(name);
    const auto encoded = fixture_bytes(dir, std::string(name) + ".lzfse");
    const auto reference = fixture_bytes(dir, std::string(name) + ".bin");
    // A cut that leaves only the end marker out loses no data and still decodes.
    EXPECT_TRUE(decompress_lzfse_stream(std::span(encoded).first(encoded.size() - 4), reference.size()));
    // Damage is applied at offsets 1, 5, one third, one half and size − 5 of the encoded stream;
    // decompress_lzfse_into must then either fail or produce the reference bytes.
    test::expect_damage_detected(
        [](host::Bytes input, host::MutableBytes out) { return decompress_lzfse_into(input, out); }, encoded, reference,
        {1, 5, encoded.size() / 3, encoded.size() / 2, encoded.size() - 5}, 7);
  }
}

}  // namespace
}  // namespace vandrel::core
