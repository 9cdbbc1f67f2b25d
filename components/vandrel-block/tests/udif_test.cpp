/*
 * Tests UdifDmgReader against images built in memory. Each image has a data fork, then an XML
 * property list whose blkx array holds base64 chunk tables, then a 512-byte trailer locating that
 * list and giving the sector count. A table is a 204-byte header followed by 40-byte big-endian
 * entries. MixedImage and the per-test builders cover stored, ignored, zero and zlib chunks, bytes
 * no chunk covers, trailer and table validation, size caps, and the decoded-chunk cache and its
 * eviction under concurrent readers. Fixture tests compare decoding of real images with qemu-img's
 * raw conversion and check the errors for compressions that are not decoded.
 */
#include "vandrel/block/udif.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <libdeflate.h>

#include <thread>

#include "vandrel/block/base64.h"
#include "vandrel/block/file_reader.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/memory_reader.h"

namespace vandrel::block {
namespace {

using testing::MemoryReader;

// Chunk kinds written into entries. The reader drops kComment and kEnd entries and reads the other
// four, while an unknown kind such as 0x80000009 opens but fails when read.
constexpr std::uint32_t kZero = 0, kStored = 1, kIgnored = 2, kZlib = 0x80000005, kComment = 0x7ffffffe,
                        kEnd = 0xffffffff;

// sector and count are 512-byte sectors counted from the table's first_sector, in_offset is
// counted from the table's data_offset, and in_len is the byte length of the chunk's input.
struct Entry {
  std::uint32_t kind;
  std::uint64_t sector, count, in_offset, in_len;
};

// Sizes the output by libdeflate's bound, then shrinks it to the bytes written; a failed
// compression returns 0 and leaves an empty vector.
std::vector<std::byte> zlib_compress(const std::vector<std::byte>& plain) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::vector<std::byte> out(libdeflate_zlib_compress_bound(compressor, plain.size()));
  out.resize(libdeflate_zlib_compress(compressor, plain.data(), plain.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// count overrides the entry count written to the header, so a table can claim more entries than it
// holds; first_sector and data_offset go into the header at 0x08 and 0x18.
std::vector<std::byte> mish_table(const std::vector<Entry>& entries, std::uint64_t first_sector = 0,
                                  std::uint64_t data_offset = 0, std::optional<std::uint32_t> count = std::nullopt) {
  // 204 header bytes plus 40 per entry, with every field not set left zero.
  std::vector<std::byte> table(204 + 40 * entries.size());
  std::memcpy(table.data(), "mish", 4);
  host::store_be<std::uint64_t>(table, 0x08, first_sector);
  host::store_be<std::uint64_t>(table, 0x18, data_offset);
  host::store_be<std::uint32_t>(table, 0xc8, count.value_or(static_cast<std::uint32_t>(entries.size())));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 204 + 40 * i;
    host::store_be<std::uint32_t>(table, at, entries[i].kind);
    host::store_be<std::uint64_t>(table, at + 0x08, entries[i].sector);
    host::store_be<std::uint64_t>(table, at + 0x10, entries[i].count);
    host::store_be<std::uint64_t>(table, at + 0x18, entries[i].in_offset);
    host::store_be<std::uint64_t>(table, at + 0x20, entries[i].in_len);
  }
  return table;
}

// Elements are inserted verbatim, so tests can add malformed or non-dictionary entries.
std::string blkx_plist(const std::vector<std::string>& elements) {
  std::string xml = "<?xml version=\"1.0\"?><plist><dict><key>resource-fork</key><dict><key>blkx</key><array>";
  for (const auto& element : elements) xml += element;
  return xml + "</array></dict></dict></plist>";
}

std::string data_element(const std::vector<std::byte>& table) {
  return "<dict><key>Name</key><string>x</string><key>Data</key><data>" + encode_base64(table) + "</data></dict>";
}

// An image: the data fork, then the property list, then the trailer.
std::vector<std::byte> udif_image(const std::vector<std::byte>& data_fork, const std::string& plist,
                                  std::uint64_t sector_count) {
  // The XML starts right after the data fork, so its offset is the fork's length. The trailer
  // fields at 0xd8, 0xe0 and 0x1ec hold that offset, the XML length and the sector count, all
  // big-endian.
  std::vector<std::byte> image = data_fork;
  const std::uint64_t xml_offset = image.size();
  const auto xml = host::as_bytes(plist);
  image.insert(image.end(), xml.begin(), xml.end());
  std::vector<std::byte> trailer(512);
  std::memcpy(trailer.data(), "koly", 4);
  host::store_be<std::uint64_t>(trailer, 0xd8, xml_offset);
  host::store_be<std::uint64_t>(trailer, 0xe0, xml.size());
  host::store_be<std::uint64_t>(trailer, 0x1ec, sector_count);
  image.insert(image.end(), trailer.begin(), trailer.end());
  return image;
}

std::vector<std::byte> pattern(std::size_t length, unsigned seed) {
  std::vector<std::byte> out(length);
  // Each seed shifts every byte by 13·seed, so chunks built from different seeds differ.
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::byte>((i * 7 + seed * 13 + i / 251) & 0xff);
  return out;
}

BlockResult<std::shared_ptr<UdifDmgReader>> open_bytes(std::vector<std::byte> image,
                                                       std::shared_ptr<MemoryReader>* inner = nullptr) {
  // When inner is given it receives the MemoryReader, so a test can inspect the reads made on it.
  auto memory = std::make_shared<MemoryReader>(std::move(image));
  if (inner != nullptr) *inner = memory;
  return UdifDmgReader::open(memory);
}

// Reports a failed read as a test failure and returns an empty vector, so a later comparison fails
// instead of dereferencing an error.
std::vector<std::byte> read_all(const BlockReader& reader, std::uint64_t offset, std::uint64_t length) {
  auto bytes = reader.read_vec(offset, length);
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes ? *bytes : std::vector<std::byte>{};
}

// Sectors 0-1 stored, 2-3 ignored, 4-7 zlib, 8 zero-fill, 9 ignored, 10-11
// zero-fill. With `gaps`, no chunk covers 2-3 and 10-11 (a table that lost
// entries, and one cut short).
struct MixedImage {
  // The expected 12-sector content: zeros except for the stored sectors 0 and 1 and the zlib
  // sectors 4 to 7.
  std::vector<std::byte> disk = std::vector<std::byte>(12 * 512);
  std::vector<std::byte> image;
  explicit MixedImage(bool gaps = false) {
    const auto stored = pattern(1024, 1);
    const auto plain = pattern(2048, 2);
    const auto packed = zlib_compress(plain);
    std::copy(stored.begin(), stored.end(), disk.begin());
    std::copy(plain.begin(), plain.end(), disk.begin() + 4 * 512);
    // The fork is the 1024 stored bytes followed by the compressed 2048, so the zlib entry's input
    // starts at offset 1024.
    std::vector<std::byte> fork = stored;
    fork.insert(fork.end(), packed.begin(), packed.end());
    // The comment entry shares sector 8 with the zero chunk and is dropped, so it causes no
    // overlap. With gaps, the ignored chunk at 2 and the zero chunk at 10 get count 0, leaving
    // sectors 2 to 3 and 10 to 11 uncovered.
    image = udif_image(fork,
                       blkx_plist({data_element(mish_table({{kStored, 0, 2, 0, 1024},
                                                            {kIgnored, 2, gaps ? 0U : 2U, 0, 0},
                                                            {kZlib, 4, 4, 1024, packed.size()},
                                                            {kComment, 8, 1, 0, 0},
                                                            {kZero, 8, 1, 0, 0},
                                                            {kIgnored, 9, 1, 0, 0},
                                                            {kZero, 10, gaps ? 0U : 2U, 0, 0},
                                                            {kEnd, 12, 0, 0, 0}}))}),
                       12);
  }
};

TEST(UdifDmgReader, ReadsStoredGapZlibAndZeroChunksInPlace) {
  const MixedImage m;
  const auto reader = open_bytes(m.image);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ((*reader)->size(), 12u * 512);
  EXPECT_EQ((*reader)->sector_size(), 512u);
  EXPECT_EQ((*reader)->source_kind(), "udif-dmg");
  EXPECT_EQ((*reader)->chunks().size(), 6u);  // comment and end-of-table dropped
  EXPECT_EQ(read_all(**reader, 0, m.disk.size()), m.disk);
  // Reads that start and end inside chunks.
  for (const auto& [offset, length] : {std::pair<std::uint64_t, std::uint64_t>{1000, 1200}, {2047, 2}, {3000, 3000}}) {
    const auto got = read_all(**reader, offset, length);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), m.disk.begin() + static_cast<std::ptrdiff_t>(offset)))
        << offset << "+" << length;
  }
  std::vector<std::byte> one(1);
  // A read starting at size() fails with the offset, length and size.
  const auto past = (*reader)->read_exact_at(12 * 512, one);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), BlockError::out_of_bounds(12 * 512, 1, 12 * 512));
}

// Bytes that no chunk covers are damage, never zeros; reads of the covered
// bytes around them still work.
TEST(UdifDmgReader, BytesNoChunkCoversAreAnError) {
  const MixedImage m(true);
  const auto reader = open_bytes(m.image);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ((*reader)->size(), 12u * 512);
  // The error names only the uncovered part of a request: 1000+100 reports 1024 to 1100, and
  // 5000+1144 reports 5120 to 6144 although it starts in the covered sector 9. 2048+3072 covers
  // sectors 4 to 9 and ends exactly where the gap at 5120 begins, so it succeeds.
  const struct {
    std::uint64_t offset, length;
    std::string_view error;  // empty: reads as the disk
  } cases[] = {
      {0, 1024, ""},
      {2048, 3072, ""},
      {1000, 100, "UDIF image has no chunk for disk bytes 1024 to 1100 (a chunk table is missing or cut short)"},
      {1024, 1, "UDIF image has no chunk for disk bytes 1024 to 1025 (a chunk table is missing or cut short)"},
      {5000, 1144, "UDIF image has no chunk for disk bytes 5120 to 6144 (a chunk table is missing or cut short)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto bytes = (*reader)->read_vec(c.offset, c.length);
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << bytes.error().message();
      EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), m.disk.begin() + static_cast<std::ptrdiff_t>(c.offset)));
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error(), BlockError::invalid_format(std::string(c.error)));
    }
  }
}

// The first cases break the trailer: 511 bytes is too short, 4096 zero bytes have no "koly" magic,
// an XML offset of 2^64 − 1 overflows, and an XML length of 0, one byte past the file, or over 64
// MiB is refused as bad bounds.
TEST(UdifDmgReader, RefusesBadTrailersAndTables) {
  const auto valid_table = data_element(mish_table({{kZero, 0, 1, 0, 0}}));
  // Rewrites one big-endian trailer field, counted from the trailer's start at size − 512.
  const auto with_trailer = [](std::vector<std::byte> image, std::size_t field, std::uint64_t value) {
    host::store_be<std::uint64_t>(image, image.size() - 512 + field, value);
    return image;
  };
  // good has an empty fork and one single-sector zero chunk, so each case below breaks exactly one
  // thing.
  const auto good = udif_image({}, blkx_plist({valid_table}), 1);
  const std::uint64_t max = ~std::uint64_t{0};
  // Chunk sectors must stay below 2^55: a first_sector of 2^64 − 1 plus sector 2 wraps, and a
  // start, length or end reaching 2^55 fails, with an end of (2^55 − 2) + 2 reported as a length
  // overflow. data_offset 1 plus in_offset 2^64 − 1 wraps the input. A 4-sector chunk ends at
  // 2048, so one at sector 3 (1536) overlaps; across tables, first_sector 2 puts sector 0 at 1024.
  const struct {
    const char* name;
    std::vector<std::byte> image;
    std::string_view error;
  } cases[] = {
      {"short", std::vector<std::byte>(511), "UDIF DMG smaller than 512 bytes"},
      {"no trailer", std::vector<std::byte>(4096), "Missing UDIF 'koly' trailer"},
      {"xml offset overflow", with_trailer(good, 0xd8, max), "UDIF XML offset overflow"},
      {"xml length 0", with_trailer(good, 0xe0, 0), "Invalid UDIF XML plist bounds"},
      {"xml beyond file", with_trailer(good, 0xe0, good.size() + 1), "Invalid UDIF XML plist bounds"},
      {"xml over 64 MiB", with_trailer(good, 0xe0, (64 << 20) + 1), "Invalid UDIF XML plist bounds"},
      {"not xml", udif_image({}, "{ a = b; }", 1),
       "UDIF plist parse failed: XML error at offset 10: No document element found"},
      {"no resource-fork", udif_image({}, "<plist><dict><key>x</key><true/></dict></plist>", 1),
       "UDIF plist missing resource-fork/blkx"},
      {"blkx not an array",
       udif_image({}, "<plist><dict><key>resource-fork</key><dict><key>blkx</key><dict/></dict></dict></plist>", 1),
       "UDIF plist missing resource-fork/blkx"},
      {"sector overflow", udif_image({}, blkx_plist({data_element(mish_table({{kZero, 2, 1, 0, 0}}, max))}), 1),
       "UDIF chunk sector offset overflow"},
      {"sector at 2^55", udif_image({}, blkx_plist({data_element(mish_table({{kZero, 1ull << 55, 1, 0, 0}}))}), 1),
       "UDIF chunk sector offset overflow"},
      {"length at 2^55", udif_image({}, blkx_plist({data_element(mish_table({{kZero, 0, 1ull << 55, 0, 0}}))}), 1),
       "UDIF chunk length overflow"},
      {"end at 2^55", udif_image({}, blkx_plist({data_element(mish_table({{kZero, (1ull << 55) - 2, 2, 0, 0}}))}), 1),
       "UDIF chunk length overflow"},
      {"sector count at 2^55", udif_image({}, blkx_plist({valid_table}), 1ull << 55),
       "UDIF sector count 36028797018963968 is larger than a disk can be"},
      {"input overflow", udif_image({}, blkx_plist({data_element(mish_table({{kStored, 0, 1, max, 0}}, 0, 1))}), 1),
       "UDIF input offset overflow"},
      {"overlap", udif_image({}, blkx_plist({data_element(mish_table({{kZero, 0, 4, 0, 0}, {kZero, 3, 1, 0, 0}}))}), 4),
       "UDIF chunk at disk offset 1536 overlaps the chunk before it, which ends at 2048"},
      {"overlap across tables",
       udif_image({},
                  blkx_plist({data_element(mish_table({{kZero, 0, 4, 0, 0}})),
                              data_element(mish_table({{kZero, 0, 1, 0, 0}}, 2))}),
                  4),
       "UDIF chunk at disk offset 1024 overlaps the chunk before it, which ends at 2048"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reader = open_bytes(c.image);
    ASSERT_FALSE(reader);
    // Compares whole messages, so the invalid_format prefix is included.
    EXPECT_EQ(reader.error().message(), BlockError::invalid_format(std::string(c.error)).message());
  }
}

TEST(UdifDmgReader, SkipsUnusableDataAndKeepsWholeEntries) {
  // The header claims 10 entries but holds 3; only the 3 whole entries are kept, at sectors 0, 1
  // and 2.
  auto short_count = mish_table({{kZero, 0, 1, 0, 0}, {kZero, 1, 1, 0, 0}, {kZero, 2, 1, 0, 0}}, 0, 0, 10);
  auto not_mish = mish_table({{kZero, 5, 1, 0, 0}});
  // A damaged magic makes this table unusable, like the 203-byte one, which is one byte short of a
  // header.
  not_mish[0] = std::byte{'M'};
  // Base64 in a string element with whitespace around it is accepted and gives the chunk at sector
  // 3. split, with a space inside the base64, is skipped, so sector 6 never appears. A Data of
  // another type, a dictionary without Data and a non-dictionary element are skipped as well.
  const auto padded =
      "<dict><key>Data</key><string>\n\t " + encode_base64(mish_table({{kZero, 3, 1, 0, 0}})) + " \n</string></dict>";
  std::string split = encode_base64(mish_table({{kZero, 6, 1, 0, 0}}));
  split.insert(8, " ");
  const auto image = udif_image(
      {},
      blkx_plist({data_element(short_count), data_element(not_mish), data_element(std::vector<std::byte>(203)), padded,
                  "<dict><key>Data</key><string>" + split + "</string></dict>", "<dict><key>Data</key><true/></dict>",
                  "<dict><key>Name</key><string>none</string></dict>", "<string>not a dict</string>"}),
      2);
  const auto reader = open_bytes(image);
  ASSERT_TRUE(reader) << reader.error().message();
  std::vector<std::uint64_t> offsets;
  for (const MishChunk& chunk : (*reader)->chunks()) offsets.push_back(chunk.out_offset / 512);
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ((*reader)->size(), 4u * 512);  // the chunks reach beyond the trailer's 2 sectors

  // No usable table at all: the trailer's sector count, and nothing to read.
  const auto empty = open_bytes(udif_image({}, blkx_plist({"<dict><key>Name</key><string>x</string></dict>"}), 3));
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ((*empty)->size(), 3u * 512);
  // With no chunks, even a read inside the reported size fails.
  EXPECT_FALSE((*empty)->read_vec(0, 1536));
}

TEST(UdifDmgReader, CapsTheNumberOfChunks) {
  // kMaxChunks + 1 single-sector zero entries are refused at open; after pop_back, exactly
  // kMaxChunks are accepted.
  std::vector<Entry> entries(UdifDmgReader::kMaxChunks + 1);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = {kZero, i, 1, 0, 0};
  const auto image = udif_image({}, blkx_plist({data_element(mish_table(entries))}), 1);
  const auto reader = open_bytes(image);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), BlockError::invalid_format("UDIF chunk table exceeds safety cap"));
  entries.pop_back();
  EXPECT_TRUE(open_bytes(udif_image({}, blkx_plist({data_element(mish_table(entries))}), 1)));
}

TEST(UdifDmgReader, ChecksEveryZlibStream) {
  const auto plain = pattern(4096, 3);
  // Each stream below becomes one 8-sector zlib chunk of 4096 bytes whose input starts at image
  // offset 0.
  const auto packed = zlib_compress(plain);
  auto bad_adler = packed;
  // Flipping a bit of the last byte spoils the trailing Adler-32 checksum, and truncated drops the
  // last 5 bytes so the stream ends early.
  bad_adler.back() ^= std::byte{1};
  const std::vector<std::byte> truncated(packed.begin(), packed.end() - 5);
  const auto shorter = zlib_compress(pattern(3000, 3));
  // 4097 bytes is one more than the chunk's 4096 and must be refused as over its declared length,
  // while shorter's 3000 bytes read with zeros after them.
  const auto longer = zlib_compress(pattern(4097, 3));
  // The message gives the stream's byte count and its image offset, which is 0 here.
  const std::string corrupt =
      "UDIF zlib decompress error: corrupt or truncated zlib stream of {} bytes at image offset 0 (bad data, missing "
      "end or Adler-32 mismatch)";
  const struct {
    const char* name;
    std::vector<std::byte> stream;
    std::optional<std::string> error;
  } cases[] = {
      {"complete", packed, std::nullopt},
      {"shorter than its sectors", shorter, std::nullopt},
      {"bad Adler-32", bad_adler, fmt::format(fmt::runtime(corrupt), bad_adler.size())},
      {"missing end", truncated, fmt::format(fmt::runtime(corrupt), truncated.size())},
      {"one byte too long", longer, "UDIF zlib chunk exceeded declared uncompressed length (possible zip bomb)"},
      {"not zlib at all", pattern(100, 9), fmt::format(fmt::runtime(corrupt), 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reader = open_bytes(
        udif_image(c.stream, blkx_plist({data_element(mish_table({{kZlib, 0, 8, 0, c.stream.size()}}))}), 8));
    ASSERT_TRUE(reader) << reader.error().message();
    auto bytes = (*reader)->read_vec(0, 4096);
    if (c.error) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error(), BlockError::invalid_format(*c.error));
      // A failed decode leaves nothing in the cache.
      EXPECT_TRUE((*reader)->cached_chunks().empty());
    } else {
      ASSERT_TRUE(bytes) << bytes.error().message();
      auto expected = c.stream == shorter ? pattern(3000, 3) : plain;
      expected.resize(4096);  // a complete but shorter stream reads with zeros after it
      EXPECT_EQ(*bytes, expected);
    }
  }
}

TEST(UdifDmgReader, StoredChunkCopiesOnlyItsOwnInput) {
  // The chunk claims 2 sectors but only 600 input bytes; what follows them in
  // the file (here 0xEE bytes) must not show.
  std::vector<std::byte> fork = pattern(600, 4);
  fork.resize(2048, std::byte{0xee});
  const auto reader =
      open_bytes(udif_image(fork, blkx_plist({data_element(mish_table({{kStored, 0, 2, 0, 600}}))}), 2));
  ASSERT_TRUE(reader) << reader.error().message();
  auto expected = pattern(600, 4);
  expected.resize(1024);
  EXPECT_EQ(read_all(**reader, 0, 1024), expected);
  // Offset 700 lies past the 600 input bytes and reads as zeros.
  EXPECT_EQ(read_all(**reader, 700, 10), std::vector<std::byte>(10));
}

TEST(UdifDmgReader, FailsOnlyWhenAnUnsupportedChunkIsRead) {
  const auto reader = open_bytes(
      udif_image({}, blkx_plist({data_element(mish_table({{kZero, 0, 1, 0, 0}, {0x80000009, 1, 1, 0, 10}}))}), 2));
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(read_all(**reader, 0, 512), std::vector<std::byte>(512));
  // 500 to 520 crosses into sector 1, so the read fails with the unsupported-compression error
  // naming the kind in hex.
  const auto failed = (*reader)->read_vec(500, 20);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "Unsupported compression method in disk image: UDIF chunk type 0x80000009 (convert DMG via 'hdiutil "
            "convert -format UDTO' for universal raw access)");
}

TEST(UdifDmgReader, CapsChunkSizesOnRead) {
  // The first chunk declares (64 << 11) + 1 = 131,073 sectors, i.e. 67,109,376 output bytes, one
  // sector over the 64 MiB cap. The second starts at sector 1 << 20, which is byte 1 << 29, and
  // declares 64 MiB + 1 input bytes. The fork is empty, so both are refused from their declared
  // sizes alone.
  const auto reader = open_bytes(udif_image(
      {},
      blkx_plist(
          {data_element(mish_table({{kZlib, 0, (64 << 11) + 1, 0, 10}, {kZlib, 1 << 20, 8, 0, (64 << 20) + 1}}))}),
      1));
  ASSERT_TRUE(reader) << reader.error().message();
  const auto big_output = (*reader)->read_vec(0, 512);
  ASSERT_FALSE(big_output);
  EXPECT_EQ(big_output.error(),
            BlockError::invalid_format("UDIF chunk output size 67109376 exceeds safety cap (67108864)"));
  const auto big_input = (*reader)->read_vec(std::uint64_t{1} << 29, 512);
  ASSERT_FALSE(big_input);
  EXPECT_EQ(big_input.error(), BlockError::invalid_format("UDIF zlib input chunk exceeds safety cap"));
}

TEST(UdifDmgReader, CachesSixteenDecodedChunksAndNeverOneOver16MiB) {
  // 17 zlib chunks of 8 sectors, then one of 20 MiB.
  std::vector<std::byte> fork;
  std::vector<Entry> entries;
  for (unsigned i = 0; i < 17; ++i) {
    const auto packed = zlib_compress(pattern(4096, i));
    // Chunk i covers disk bytes i·4096 to (i + 1)·4096, and its input follows the previous chunk's
    // in the fork.
    entries.push_back({kZlib, i * 8ull, 8, fork.size(), packed.size()});
    fork.insert(fork.end(), packed.begin(), packed.end());
  }
  // 20 MiB of zeros compresses small but decodes to more than the 16 MiB the cache keeps.
  const auto huge = zlib_compress(std::vector<std::byte>(20 << 20));
  entries.push_back({kZlib, 17 * 8ull, (20 << 20) / 512, fork.size(), huge.size()});
  fork.insert(fork.end(), huge.begin(), huge.end());
  std::shared_ptr<MemoryReader> inner;
  const auto reader = open_bytes(udif_image(fork, blkx_plist({data_element(mish_table(entries))}), 1), &inner);
  ASSERT_TRUE(reader) << reader.error().message();

  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(read_all(**reader, i * 4096ull, 4096), pattern(4096, i));
  EXPECT_EQ(read_all(**reader, 0, 1), pattern(1, 0));  // a hit makes chunk 0 the newest
  EXPECT_EQ(read_all(**reader, 16 * 4096ull, 4096), pattern(4096, 16));
  // cached_chunks lists chunk indexes least recently used first: 2 to 15, then 0, then 16.
  const auto cached = (*reader)->cached_chunks();
  ASSERT_EQ(cached.size(), 16u);
  EXPECT_EQ(cached.front(), 2u);  // chunk 1 was the least recently used and went
  EXPECT_EQ(cached[cached.size() - 2], 0u);
  EXPECT_EQ(cached.back(), 16u);

  // Clears the MemoryReader's record of reads, so the count below holds only the two reads that
  // follow.
  inner->clear_reads();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(read_all(**reader, 17 * 4096ull + 4096, 16), std::vector<std::byte>(16));
  EXPECT_EQ(inner->reads().size(), 2u);  // decoded twice, never cached
  EXPECT_EQ((*reader)->cached_chunks().size(), 16u);
}

TEST(UdifDmgReader, ServesConcurrentReadersWhileChunksAreEvicted) {
  // 40 zlib chunks of 4 KiB, more than the cache holds, so readers evict and
  // reuse each other's buffers while others still copy from them.
  std::vector<std::byte> fork, disk;
  std::vector<Entry> entries;
  for (unsigned i = 0; i < 40; ++i) {
    const auto plain = pattern(4096, i);
    const auto packed = zlib_compress(plain);
    entries.push_back({kZlib, i * 8ull, 8, fork.size(), packed.size()});
    fork.insert(fork.end(), packed.begin(), packed.end());
    disk.insert(disk.end(), plain.begin(), plain.end());
  }
  const auto reader = open_bytes(udif_image(fork, blkx_plist({data_element(mish_table(entries))}), 40 * 8));
  ASSERT_TRUE(reader) << reader.error().message();
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::byte> got(6000);
      for (int i = 0; i < 300; ++i) {
        // Offsets stay below disk.size() − 6000, so each 6000-byte read fits and spans two or
        // three 4096-byte chunks.
        const std::uint64_t offset = static_cast<std::uint64_t>((t * 977 + i * 7919) % (disk.size() - got.size()));
        if (!(*reader)->read_exact_at(offset, got) ||
            !std::equal(got.begin(), got.end(), disk.begin() + static_cast<std::ptrdiff_t>(offset)))
          ++mismatches;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
  // After all threads join, the cache holds no more than kMaxCachedChunks.
  EXPECT_LE((*reader)->cached_chunks().size(), UdifDmgReader::kMaxCachedChunks);
}

// Real images against qemu-img's decoding of them.
std::shared_ptr<UdifDmgReader> open_fixture(const std::filesystem::path& path) {
  // A failure of either open is a test failure and gives nullptr, which callers assert against.
  auto file = FileBlockReader::open(path);
  EXPECT_TRUE(file) << file.error().message();
  if (!file) return nullptr;
  auto reader = UdifDmgReader::open(*file);
  EXPECT_TRUE(reader) << reader.error().message();
  return reader ? *reader : nullptr;
}

TEST(UdifDmgReader, DecodesRealImagesLikeQemuImg) {
  // Skips when qemu-img or a fixture is missing.
  VANDREL_TOOL_OR_SKIP("qemu-img");
  for (const char* name : {"udif/hfsplus_udro.dmg", "udif/hfsplus_compressed.dmg", "udif/dfvfs-hfsplus_zlib.dmg"}) {
    SCOPED_TRACE(name);
    VANDREL_FIXTURE_OR_SKIP(path, name);
    const testing::TempDir dir;
    const auto raw = dir / "disk.raw";
    // qemu-img converts the image to raw, and that file is the expected disk.
    ASSERT_EQ(
        testing::run_command({"qemu-img", "convert", "-f", "dmg", "-O", "raw", path.string(), raw.string()}).exit_code,
        0);
    const auto expected = testing::read_file(raw);
    const auto reader = open_fixture(path);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->size(), expected.size());
    // Pieces of an odd size, so reads start and end anywhere inside chunks.
    for (std::uint64_t offset = 0; offset < expected.size(); offset += 100'003) {
      // The last piece is shortened to end at the disk's end.
      const std::uint64_t length = std::min<std::uint64_t>(100'003, expected.size() - offset);
      const auto got = read_all(*reader, offset, length);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset)))
          << "differs in [" << offset << ", +" << length << ")";
    }
  }
}

TEST(UdifDmgReader, OpensImagesOfOtherCompressionsAndFailsOnTheirChunks) {
  const struct {
    const char* name;
    const char* kind;
  } cases[] = {{"udif/hfsplus_adc.dmg", "80000004"},
               {"udif/hfsplus_bzip2.dmg", "80000006"},
               {"udif/hfsplus_lzfse.dmg", "80000007"},
               {"udif/hfsplus_lzma.dmg", "80000008"}};
  // Each image opens with a 4 MiB size, but reading the whole disk fails with an
  // unsupported-compression error naming the kind in hex.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VANDREL_FIXTURE_OR_SKIP(path, c.name);
    const auto reader = open_fixture(path);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->size(), 4194304u);
    const auto bytes = reader->read_vec(0, reader->size());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), BlockError::unsupported_compression(fmt::format(
                                 "UDIF chunk type 0x{} (convert DMG via 'hdiutil convert -format UDTO' for universal "
                                 "raw access)",
                                 c.kind)));
  }
}

TEST(UdifDmgReader, GivesClearErrorsOnCraftedImages) {
  // Both point at their property list wrongly; with the length mended the
  // second one's tables are reached as well.
  const struct {
    const char* name;
    std::optional<std::uint64_t> mended_xml_length;
    std::string_view error;
  } cases[] = {
      {"udif/malformed/mul_overflow.bin", std::nullopt, "Invalid disk image format: Invalid UDIF XML plist bounds"},
      {"udif/malformed/oversized_alloc.bin", std::nullopt, "Invalid disk image format: Invalid UDIF XML plist bounds"},
      {"udif/malformed/oversized_alloc.bin", 9710 - 512 - 1086,
       "Invalid disk image format: UDIF plist parse failed: XML error at offset 2272: Start-end tags mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VANDREL_FIXTURE_OR_SKIP(path, c.name);
    auto image = testing::read_file(path);
    // When mended_xml_length is set, it is written into the trailer's XML-length field at 0xe0
    // before opening.
    if (c.mended_xml_length) host::store_be<std::uint64_t>(image, image.size() - 512 + 0xe0, *c.mended_xml_length);
    const auto reader = open_bytes(image);
    // An image that opens must still fail when up to its first 1 MiB is read; either way the same
    // message is expected.
    if (reader) {
      const auto bytes = (*reader)->read_vec(0, std::min<std::uint64_t>((*reader)->size(), 1 << 20));
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().message(), c.error);
    } else {
      EXPECT_EQ(reader.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace vandrel::block
