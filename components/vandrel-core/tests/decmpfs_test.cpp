/*
 * Checks decompress_decmpfs, read_decmpfs_range and find_decmpfs_header against attributes and
 * resource forks built here byte by byte. Small encoders make each payload kind: zlib through
 * libdeflate, LZVN as literal runs only, LZFSE as one LZVN block, and a stored chunk as one marker
 * byte before the raw bytes. zlib_fork and chunked_fork lay out the two fork formats, and fork_for
 * fills them from one shared 150,000-byte content. RecordingFork serves a fork through a
 * ResourceForkReader that logs each read, can fail at chosen offsets and can claim a larger size
 * than its bytes. The last tests decode encoder fixture files and the compressed files of a
 * gunzipped image, and the image test skips when its fixture is missing.
 */
#include "vandrel/core/codec/decmpfs.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cerrno>
#include <functional>

#include "codec_vectors.h"
#include "vandrel/testing/memory_reader.h"

namespace vandrel::core {
namespace {

using host::Buffer;
using test::bytes_of;

// Each fork chunk or zlib block decodes to this many bytes, except the last; content() splits into
// three of them.
constexpr std::size_t kChunk = kDecmpfsChunkSize;

// Builds the 16-byte header from the magic, the compression type and the uncompressed size, all
// little-endian, then appends any inline payload. Fork kinds leave the payload empty because their
// data sits in the resource fork.
Buffer decmpfs_attr(std::uint32_t type, std::uint64_t size, host::Bytes payload = {}) {
  Buffer out(16);
  host::store_le<std::uint32_t>(out, 0, kDecmpfsMagic);
  host::store_le<std::uint32_t>(out, 4, type);
  host::store_le<std::uint64_t>(out, 8, size);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A stored chunk is one marker byte followed by the unchanged bytes. The tests use 0x06 for LZVN
// and 0xff or 0x0f for the others.
Buffer with_marker(unsigned marker, host::Bytes data) {
  Buffer out{static_cast<std::byte>(marker)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Compresses at level 6 into a buffer of the worst-case bound, then shrinks it to the length
// actually written.
Buffer zlib_compress(host::Bytes data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  Buffer out(libdeflate_zlib_compress_bound(c, data.size()));
  out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// A small LZVN encoder for tests: a run of literal opcodes, then the end
// opcode with its padding.
Buffer lzvn_literals(host::Bytes data) {
  Buffer out;
  // Splits the input into runs of at most 271 bytes. A run of 16 or more takes the two-byte opcode
  // 0xe0 with n-16 in the second byte, and 255 there gives the 271 limit. A shorter run packs n
  // into the low nibble. For example, 300 bytes become e0 ff with 271 bytes, then e0 0d with 29.
  // Empty input yields only the end opcode.
  for (std::size_t pos = 0; pos < data.size();) {
    const std::size_t n = std::min<std::size_t>(data.size() - pos, 271);
    if (n >= 16) {
      out.push_back(std::byte{0xe0});
      out.push_back(static_cast<std::byte>(n - 16));
    } else {
      out.push_back(static_cast<std::byte>(0xe0 | n));
    }
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
               data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  // The end opcode 0x06 plus seven zero bytes makes eight bytes, so a stream always ends with 0x06
  // eight bytes from its end.
  const auto end = bytes_of({0x06, 0, 0, 0, 0, 0, 0, 0});
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// An LZFSE stream of one LZVN block and the end marker.
Buffer lzfse_of(host::Bytes data) {
  const Buffer lzvn = lzvn_literals(data);
  // The bvxn header is 12 bytes, with the decoded size at byte 4 and the LZVN payload size at byte
  // 8, both little-endian. The stream then closes with bvx$.
  Buffer out = bytes_of({'b', 'v', 'x', 'n', 0, 0, 0, 0, 0, 0, 0, 0});
  host::store_le<std::uint32_t>(out, 4, static_cast<std::uint32_t>(data.size()));
  host::store_le<std::uint32_t>(out, 8, static_cast<std::uint32_t>(lzvn.size()));
  out.insert(out.end(), lzvn.begin(), lzvn.end());
  for (char c : std::string_view("bvx$")) out.push_back(static_cast<std::byte>(c));
  return out;
}

// Type 4: a 256-byte fork header whose first word is the data offset, the
// block count and table there, the blocks, and a trailing resource map.
Buffer zlib_fork(const std::vector<Buffer>& blocks) {
  // Layout: a big-endian data offset at 0, a little-endian block count at 0x104, then an offset
  // and a length for each block. Offsets count from 0x104, the data offset plus 4. With three
  // blocks the table ends at 0x120, so entry 0 holds 0x1c.
  constexpr std::uint32_t kDataOffset = 0x100;
  Buffer fork(kDataOffset + 8 + 8 * blocks.size());
  host::store_be<std::uint32_t>(fork, 0, kDataOffset);
  host::store_le<std::uint32_t>(fork, kDataOffset + 4, static_cast<std::uint32_t>(blocks.size()));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // At this point fork.size() is where this block is about to be appended, so the stored offset
    // points at the block's first byte.
    host::store_le<std::uint32_t>(fork, kDataOffset + 8 + 8 * i,
                                  static_cast<std::uint32_t>(fork.size() - kDataOffset - 4));
    host::store_le<std::uint32_t>(fork, kDataOffset + 12 + 8 * i, static_cast<std::uint32_t>(blocks[i].size()));
    fork.insert(fork.end(), blocks[i].begin(), blocks[i].end());
  }
  // Fifty zero bytes follow the last block, so the fork is longer than its table and blocks.
  fork.resize(fork.size() + 50);
  return fork;
}

// Types 8 and 12: the table of chunk boundaries, then the chunks.
Buffer chunked_fork(const std::vector<Buffer>& chunks) {
  // The table has one more entry than there are chunks. Entry i is chunk i's absolute start, and
  // the last entry is the fork's end. Three chunks give a 16-byte table whose first entry is 16;
  // no chunks give a single entry of 4.
  Buffer fork(4 * (chunks.size() + 1));
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    host::store_le<std::uint32_t>(fork, 4 * i, static_cast<std::uint32_t>(fork.size()));
    fork.insert(fork.end(), chunks[i].begin(), chunks[i].end());
  }
  host::store_le<std::uint32_t>(fork, 4 * chunks.size(), static_cast<std::uint32_t>(fork.size()));
  return fork;
}

host::Bytes chunk_of(const Buffer& content, std::size_t k) {
  const std::size_t start = k * kChunk;
  // Slice k of the content, starting at k*kChunk, with the last slice shorter. k*kChunk must not
  // exceed the content size.
  return host::Bytes(content).subspan(start, std::min(kChunk, content.size() - start));
}

const Buffer& content() {
  // Built on the first call; every test then shares the same bytes through the returned reference.
  static const Buffer bytes = testing::patterned_bytes(150'000);  // chunks of 64 KiB, 64 KiB and 18,928
  return bytes;
}

// The fork of each kind for content(); chunk 1 is kept stored in every one.
Buffer fork_for(std::uint32_t type) {
  // Chunk 1 is stored in every fork, so each fork mixes compressed and stored chunks. Any type
  // other than the zlib and LZVN forks takes the LZFSE layout.
  const Buffer& c = content();
  if (type == kDecmpfsZlibFork)
    return zlib_fork({zlib_compress(chunk_of(c, 0)), with_marker(0xff, chunk_of(c, 1)), zlib_compress(chunk_of(c, 2))});
  if (type == kDecmpfsLzvnFork)
    return chunked_fork(
        {lzvn_literals(chunk_of(c, 0)), with_marker(0x06, chunk_of(c, 1)), lzvn_literals(chunk_of(c, 2))});
  return chunked_fork({lzfse_of(chunk_of(c, 0)), with_marker(0xff, chunk_of(c, 1)), lzfse_of(chunk_of(c, 2))});
}

// A fork reader that records what it was asked for, and may claim to be
// larger than its bytes (reads past them give zeros).
struct RecordingFork {
  Buffer bytes;
  // Zero means the reader reports bytes.size(). A huge value lets lengths pass the fork-bounds
  // check, so a per-chunk limit is reached first.
  std::uint64_t claimed_size = 0;
  // Offset and length of each call in order, logged before fail_at is consulted, so failed reads
  // appear too.
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;
  // When set and true for an offset, that read returns an EIO io error instead of data.
  std::function<bool(std::uint64_t)> fail_at;

  // The lambda captures this, so the RecordingFork must stay alive and in place for as long as the
  // returned reader is used.
  ResourceForkReader reader() {
    return ResourceForkReader{
        .size = claimed_size != 0 ? claimed_size : bytes.size(),
        .read_exact_at = [this](std::uint64_t offset, host::MutableBytes out) -> ApfsResult<void> {
          reads.emplace_back(offset, out.size());
          if (fail_at && fail_at(offset)) return std::unexpected(ApfsError::io(EIO));
          // Bytes past the end of bytes read as zeros, which only happens when claimed_size
          // exceeds them.
          for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = offset + i < bytes.size() ? bytes[offset + i] : std::byte{0};
          return {};
        }};
  }
};

Buffer slice_of(const Buffer& b, std::size_t from, std::size_t to) {
  // Copies the half-open range [from, to).
  return Buffer(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(DecompressDecmpfs, InlineKinds) {
  // 25 characters, 90 'a' and a newline make 116 bytes, so the range 10-14 lies inside the text.
  const std::string text = "Compressed data in xattr " + std::string(90, 'a') + "\n";
  const Buffer plain(host::as_bytes(text).begin(), host::as_bytes(text).end());
  struct Case {
    const char* name;
    std::uint32_t type;
    Buffer payload;
    std::size_t size;
  };
  // Types 3, 7, 9 and 11 carry their payload inline after the header. Stored forms reuse the fork
  // markers. Declared size 0 must give empty output even for an empty payload or a lone 0xff.
  const Case cases[] = {
      {"zlib", 3, zlib_compress(plain), plain.size()},
      {"zlib stored, marker 0x0f", 3, with_marker(0x0f, plain), plain.size()},
      {"zlib stored, marker 0xff", 3, with_marker(0xff, plain), plain.size()},
      {"lzvn", 7, lzvn_literals(plain), plain.size()},
      {"lzvn stored", 7, with_marker(0x06, plain), plain.size()},
      {"raw", 9, plain, plain.size()},
      {"raw longer than declared is cut", 9,
       [&] {
         // Seven extra bytes follow the text, and the output must still stop at the declared size.
         Buffer b = plain;
         b.resize(b.size() + 7);
         return b;
       }(),
       plain.size()},
      {"lzfse", 11, lzfse_of(plain), plain.size()},
      {"lzfse stored", 11, with_marker(0xff, plain), plain.size()},
      {"empty zlib", 3, {}, 0},
      {"empty lzvn", 7, {}, 0},
      {"empty raw", 9, {}, 0},
      {"empty lzfse", 11, {}, 0},
      {"lzfse single 0xff", 11, bytes_of({0xff}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Buffer attr = decmpfs_attr(c.type, c.size, c.payload);
    // std::nullopt supplies no resource fork; inline kinds decode without one.
    const auto out = decompress_decmpfs(attr, std::nullopt);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, slice_of(plain, 0, c.size));
    // Offset 10, length 5 must give plain[10, 15), or nothing when the declared size is 0.
    const auto range = read_decmpfs_range(attr, nullptr, 10, 5);
    ASSERT_TRUE(range);
    EXPECT_EQ(*range, c.size == 0 ? Buffer{} : slice_of(plain, 10, 15));
  }
}

TEST(DecompressDecmpfs, ForkKindsWholeAndRanges) {
  for (std::uint32_t type : {kDecmpfsZlibFork, kDecmpfsLzvnFork, kDecmpfsLzfseFork}) {
    SCOPED_TRACE(type);
    RecordingFork fork{.bytes = fork_for(type), .claimed_size = 0, .reads = {}, .fail_at = {}};
    const ResourceForkReader reader = fork.reader();
    const Buffer attr = decmpfs_attr(type, content().size());
    const auto whole = decompress_decmpfs(attr, &reader);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(*whole, content());

    struct Range {
      std::uint64_t offset, length;
      std::size_t from, to;
    };
    // from and to give the expected slice of content(); from = to = 0 means the read returns an
    // empty buffer.
    const Range ranges[] = {
        {10, 5, 10, 15},
        {65'530, 20, 65'530, 65'550},            // across a chunk boundary
        {149'990, 100, 149'990, 150'000},        // past the end: what is there
        {150'000, 10, 0, 0},                     // at the end: nothing
        {5, 0, 0, 0},                            // no length
        {100, ~std::uint64_t{0}, 100, 150'000},  // the end saturates
    };
    for (const Range& r : ranges) {
      SCOPED_TRACE(r.offset);
      const auto out = read_decmpfs_range(attr, &reader, r.offset, r.length);
      ASSERT_TRUE(out) << out.error().message();
      EXPECT_EQ(*out, slice_of(content(), r.from, r.to));
    }

    // Bytes 10-14 need the table and chunk 0 only: no read reaches chunk 1.
    const std::uint64_t chunk1_start = type == kDecmpfsZlibFork
                                           ? 0x104 + host::load_le<std::uint32_t>(fork.bytes, 0x110)
                                           : host::load_le<std::uint32_t>(fork.bytes, 4);
    // Drops the reads logged by the earlier calls, so only the next range read is checked.
    fork.reads.clear();
    ASSERT_TRUE(read_decmpfs_range(attr, &reader, 10, 5));
    // An empty log would pass the loop trivially, so at least one read must have happened.
    ASSERT_FALSE(fork.reads.empty());
    // chunk1_start is 0x104 plus entry 1's offset at 0x110 for zlib, and the table's second word
    // for chunked forks. Every read must end at or before it.
    for (const auto& [offset, length] : fork.reads) EXPECT_LE(offset + length, chunk1_start);
  }
}

TEST(DecompressDecmpfs, LzvnForkChunkMarkedStoredKeepsItsBytes) {
  // A type 8 chunk that did not compress is 0x06 followed by its bytes; read
  // as LZVN it would be an empty stream and the chunk would vanish.
  const Buffer data = testing::patterned_bytes(kChunk + 100);
  // A full chunk, then 100 bytes, each behind the 0x06 marker.
  const Buffer fork = chunked_fork({with_marker(0x06, chunk_of(data, 0)), with_marker(0x06, chunk_of(data, 1))});
  // The fork Buffer is passed directly rather than through a RecordingFork reader.
  const auto out = decompress_decmpfs(decmpfs_attr(kDecmpfsLzvnFork, data.size()), fork);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, data);
}

TEST(DecompressDecmpfs, RejectsBadHeaders) {
  // Builds the expected error so that the full message text, prefix included, is compared.
  const auto invalid = [](std::string text) { return ApfsError::invalid_structure(std::move(text)); };
  Buffer bad_magic = decmpfs_attr(9, 0);
  bad_magic[0] = std::byte{'x'};
  struct Case {
    const char* name;
    Buffer attr;
    ApfsError error;
  };
  // The cap is checked before the type. Type 1 over the cap reports the size, while type 1 at
  // exactly the cap reaches the type check and is unsupported. The messages give the cap as
  // 268435456 bytes. Fork kinds without a reader report the missing fork by their compression
  // name.
  const Case cases[] = {
      {"short", Buffer(15), invalid("Invalid com.apple.decmpfs header")},
      {"bad magic", bad_magic, invalid("Invalid com.apple.decmpfs header")},
      {"size over the cap", decmpfs_attr(9, kDecmpfsSizeCap + 1),
       invalid("decmpfs declared size 268435457 exceeds safety cap (268435456 bytes)")},
      {"cap checked before the type", decmpfs_attr(1, kDecmpfsSizeCap + 1),
       invalid("decmpfs declared size 268435457 exceeds safety cap (268435456 bytes)")},
      {"size at the cap passes to the type", decmpfs_attr(1, kDecmpfsSizeCap), ApfsError::unsupported_compression(1)},
      {"type 10", decmpfs_attr(10, 5), ApfsError::unsupported_compression(10)},
      {"zlib fork missing", decmpfs_attr(4, 5), invalid("Missing com.apple.ResourceFork for Zlib compressed file")},
      {"lzvn fork missing", decmpfs_attr(8, 5), invalid("Missing com.apple.ResourceFork for LZVN compressed file")},
      {"lzfse fork missing", decmpfs_attr(12, 5), invalid("Missing com.apple.ResourceFork for LZFSE compressed file")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = decompress_decmpfs(c.attr, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.error.message());
  }
  // find_decmpfs_header applies no cap, so it returns the over-cap size. Here it fails only on the
  // wrong magic.
  EXPECT_EQ(find_decmpfs_header(decmpfs_attr(1, kDecmpfsSizeCap + 1))->uncompressed_size, kDecmpfsSizeCap + 1);
  EXPECT_FALSE(find_decmpfs_header(bad_magic));
}

TEST(DecompressDecmpfs, InlineContentMustMatchTheDeclaredSize) {
  const Buffer ten = testing::patterned_bytes(10);
  Buffer bad_checksum = zlib_compress(ten);
  // The last byte belongs to the zlib stream's Adler-32 trailer, so the deflate data is intact but
  // decoding reports bad data.
  bad_checksum.back() ^= std::byte{1};
  struct Case {
    const char* name;
    std::uint32_t type;
    Buffer payload;
    std::uint64_t size;
    std::string error;
  };
  // Each inline decoder must produce exactly the declared size. A stream that would write past it
  // fails as over the limit, and one that ends early reports both counts. Declared sizes 9 and 11
  // bracket the 10 real bytes.
  const Case cases[] = {
      {"raw short", 9, slice_of(ten, 0, 3), 5, "decmpfs stored data is 3 bytes, 5 declared"},
      {"empty payload with a size", 3, {}, 5, "decmpfs stored data is 0 bytes, 5 declared"},
      {"stored zlib short", 3, with_marker(0xff, ten), 11, "decmpfs stored data is 10 bytes, 11 declared"},
      {"zlib longer", 3, zlib_compress(ten), 9, "decmpfs Zlib stream exceeded declared output limit"},
      {"zlib shorter", 3, zlib_compress(ten), 11, "decmpfs Zlib stream decoded to 10 bytes, 11 declared"},
      {"zlib checksum", 3, bad_checksum, 10, "decmpfs Zlib decode failed: invalid or truncated zlib data"},
      {"lzvn shorter", 7, lzvn_literals(ten), 11, "LZVN output ended at 10 bytes, 11 expected"},
      {"lzvn longer", 7, lzvn_literals(ten), 9, "LZVN output exceeded declared limit"},
      {"lzfse shorter", 11, lzfse_of(ten), 11, "LZFSE stream ended at 10 bytes, 11 expected"},
      {"lzfse longer", 11, lzfse_of(ten), 9, "LZFSE output exceeded declared size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = decompress_decmpfs(decmpfs_attr(c.type, c.size, c.payload), std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "Invalid APFS structure: " + c.error);
  }
  // Exactly the declared size succeeds.
  EXPECT_TRUE(decompress_decmpfs(decmpfs_attr(3, 10, zlib_compress(ten)), std::nullopt));
}

// Forks whose tables, sizes or chunks lie, one damage per row.
TEST(DecompressDecmpfs, RejectsLyingForks) {
  const std::uint64_t size = content().size();
  struct Case {
    const char* name;
    std::uint32_t type;
    std::function<void(RecordingFork&)> damage;
    std::string error;
    std::uint64_t declared = 0;  // 0: the content's size
  };
  // Writes a little-endian word. Table entries in both layouts are little-endian; only the zlib
  // data offset at 0 is big-endian, and that row writes it directly.
  const auto put32 = [](RecordingFork& f, std::size_t at, std::uint32_t v) {
    host::store_le<std::uint32_t>(f.bytes, at, v);
  };
  // Offsets in the zlib fork: data offset 0x100, count at 0x104, entry i at 0x108 + 8i.
  const Case cases[] = {
      {"zlib fork of 267 bytes", 4, [](auto& f) { f.bytes.resize(267); }, "ResourceFork too short"},
      {"zlib data offset past the fork", 4,
       [](auto& f) { host::store_be<std::uint32_t>(f.bytes, 0, static_cast<std::uint32_t>(f.bytes.size() - 7)); },
       "ResourceFork data offset out of bounds"},
      {"zlib block count over the cap", 4, [&](auto& f) { put32(f, 0x104, 65'537); },
       "ResourceFork Zlib block count exceeds safety cap"},
      {"zlib table past the fork", 4, [&](auto& f) { put32(f, 0x104, 60'000); },
       "ResourceFork Zlib block table truncated"},
      {"zlib too few blocks", 4, [&](auto& f) { put32(f, 0x104, 2); },
       "ResourceFork Zlib has 2 blocks, 3 needed for 150000 bytes"},
      {"zlib block of length 0", 4, [&](auto& f) { put32(f, 0x10c, 0); }, "ResourceFork Zlib chunk out of bounds"},
      {"zlib block past the fork", 4, [&](auto& f) { put32(f, 0x11c, 0x7fffffff); },
       "ResourceFork Zlib chunk out of bounds"},
      {"zlib block damaged", 4, [](auto& f) { f.bytes[0x100 + 4 + 8 + 24 + 2] ^= std::byte{0xff}; },
       "ResourceFork Zlib chunk 0 error: invalid or truncated zlib data"},
      {"zlib declared size longer", 4, [](auto&) {}, "ResourceFork Zlib chunk 2 decoded to 18928 bytes, 18929 expected",
       size + 1},
      {"zlib declared size shorter", 4, [](auto&) {}, "ResourceFork Zlib exceeded declared output limit", size - 1},
      {"zlib block over the chunk limit", 4,
       [&](auto& f) {
         // Entry 0's length at 0x10c becomes 0x100001 = 1048577, one over the 1 MiB limit. The
         // claimed 2^40 size keeps the fork-bounds check from firing first.
         put32(f, 0x10c, 0x100001);
         f.claimed_size = std::uint64_t{1} << 40;
       },
       "ResourceFork Zlib chunk 0 is 1048577 bytes, over the 1048576 byte limit"},
      {"chunked fork of 7 bytes", 8, [](auto& f) { f.bytes.resize(7); }, "Chunked ResourceFork too short"},
      {"table size not a multiple of 4", 8, [&](auto& f) { put32(f, 0, 6); },
       "Invalid chunked ResourceFork offset table"},
      {"table past a 10-byte fork", 8,
       [&](auto& f) {
         // After truncating to 10 bytes, a first boundary of 12 says the table alone is longer
         // than the fork.
         f.bytes.resize(10);
         put32(f, 0, 12);
       },
       "Invalid chunked ResourceFork offset table"},
      {"table past the fork", 12, [&](auto& f) { put32(f, 0, static_cast<std::uint32_t>(f.bytes.size() + 4)); },
       "Invalid chunked ResourceFork offset table"},
      {"too few chunks", 8, [&](auto& f) { put32(f, 0, 12); },
       "Chunked ResourceFork has 2 chunks, 3 needed for 150000 bytes"},
      {"boundaries out of order", 8, [&](auto& f) { put32(f, 8, 20); }, "Chunked ResourceFork slice out of bounds"},
      {"boundary past the fork", 12, [&](auto& f) { put32(f, 12, static_cast<std::uint32_t>(f.bytes.size() + 1)); },
       "Chunked ResourceFork slice out of bounds"},
      {"lzvn declared size longer", 8, [](auto&) {}, "LZVN output ended at 18928 bytes, 18929 expected", size + 1},
      {"lzfse declared size shorter", 12, [](auto&) {}, "LZFSE output exceeded declared size", size - 1},
      {"stored chunk short", 8, [&](auto& f) { put32(f, 8, host::load_le<std::uint32_t>(f.bytes, 8) - 1); },
       "Chunked ResourceFork chunk 1 holds 65535 stored bytes, 65536 expected"},
      {"chunk over the chunk limit", 12,
       [&](auto& f) {
         // Chunk 0's end becomes 0x100011. Chunk 0 starts after the 16-byte table, so it spans
         // 0x100011 - 16 = 1048577 bytes. The claimed size lets that span pass the bounds check.
         put32(f, 4, 0x100011);
         f.claimed_size = std::uint64_t{1} << 40;
       },
       "Chunked ResourceFork chunk 0 is 1048577 bytes, over the 1048576 byte limit"},
  };
  // Each row starts from a fresh fork. In the zlib fork, 0x10c and 0x11c are the lengths of blocks
  // 0 and 2, and byte 0x126 lies six bytes into block 0. In chunked forks, a first boundary of 12
  // leaves a table for 2 chunks, while 150,000 bytes need 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFork fork{.bytes = fork_for(c.type), .claimed_size = 0, .reads = {}, .fail_at = {}};
    // Damage is applied before the reader is made, so a row that sets claimed_size changes the
    // size the reader reports.
    c.damage(fork);
    const ResourceForkReader reader = fork.reader();
    // A declared value of 0 in the row selects the content size.
    const auto out = decompress_decmpfs(decmpfs_attr(c.type, c.declared != 0 ? c.declared : size), &reader);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "Invalid APFS structure: " + c.error);
  }
}

TEST(DecompressDecmpfs, EmptyFilesAndEmptyChunks) {
  // A table of 8 bytes holds one chunk; an empty file needs none of it.
  const Buffer one_empty_chunk = chunked_fork({Buffer{}});
  for (std::uint32_t type : {kDecmpfsLzvnFork, kDecmpfsLzfseFork}) {
    // The table holds 8 and 8: one chunk of no bytes.
    const auto out = decompress_decmpfs(decmpfs_attr(type, 0), one_empty_chunk);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->empty());
  }
  // zlib_fork({}) has a count of 0 and no entries, which is enough for a declared size of 0.
  const auto no_blocks = decompress_decmpfs(decmpfs_attr(kDecmpfsZlibFork, 0), zlib_fork({}));
  ASSERT_TRUE(no_blocks);
  EXPECT_TRUE(no_blocks->empty());
  // An empty chunk where output is due is a short chunk.
  const auto short_chunk = decompress_decmpfs(decmpfs_attr(kDecmpfsLzvnFork, 4), one_empty_chunk);
  ASSERT_FALSE(short_chunk);
  EXPECT_EQ(short_chunk.error(), ApfsError::invalid_structure("LZVN output ended at 0 bytes, 4 expected"));
}

TEST(DecompressDecmpfs, ForkReadErrorsPassThrough) {
  RecordingFork fork{.bytes = fork_for(kDecmpfsLzvnFork), .claimed_size = 0, .reads = {}, .fail_at = {}};
  fork.fail_at = [](std::uint64_t offset) { return offset > 100; };  // the table reads, chunk reads fail
  const ResourceForkReader reader = fork.reader();
  const auto out = decompress_decmpfs(decmpfs_attr(kDecmpfsLzvnFork, content().size()), &reader);
  ASSERT_FALSE(out);
  // The reader's io error comes back unchanged rather than being turned into a structure error.
  EXPECT_EQ(out.error(), ApfsError::io(EIO));
}

TEST(DecompressDecmpfs, RealEncoderOutputAsChunksAndPayloads) {
  VANDREL_FIXTURE_OR_SKIP(dir, "compression");
  const auto file = [&](const std::string& name) { return testing::read_file(dir / name); };
  Buffer expected;
  // Three 64 KiB inputs and one of 4000 bytes, concatenated in chunk order. This is what the four
  // encoded chunks must decode to, with the short one last.
  for (const char* stem : {"text_64k", "zeros_64k", "random_64k", "text_4000"}) {
    const Buffer b = file(std::string(stem) + ".bin");
    expected.insert(expected.end(), b.begin(), b.end());
  }
  for (const char* extension : {".lzvn", ".lzfse"}) {
    SCOPED_TRACE(extension);
    const Buffer fork =
        chunked_fork({file(std::string("text_64k") + extension), file(std::string("zeros_64k") + extension),
                      file(std::string("random_64k") + extension), file(std::string("text_4000") + extension)});
    const std::uint32_t type = std::string(extension) == ".lzvn" ? kDecmpfsLzvnFork : kDecmpfsLzfseFork;
    const auto out = decompress_decmpfs(decmpfs_attr(type, expected.size()), fork);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, expected);
    // The 4000-byte encoding is also decoded as an inline payload of the matching inline type.
    const std::uint32_t inline_type = type == kDecmpfsLzvnFork ? kDecmpfsLzvnInline : kDecmpfsLzfseInline;
    const auto small =
        decompress_decmpfs(decmpfs_attr(inline_type, 4000, file(std::string("text_4000") + extension)), std::nullopt);
    ASSERT_TRUE(small) << small.error().message();
    EXPECT_EQ(*small, file("text_4000.bin"));
  }
}

}  // namespace
}  // namespace vandrel::core

namespace vandrel::core {
namespace {

// The six compressed files of a real image made by macOS, found without a
// volume reader: the "com.apple.decmpfs" values by their magic, the resource
// forks by their layouts (a zlib fork's data offset 0x100 at a block start; a
// one-chunk table whose chunk ends in the LZVN end opcode or starts with an
// LZFSE block).
TEST(DecompressDecmpfs, RealImageAttributesAndForks) {
  const auto image_path = testing::gunzipped_fixture("apfs/dissect-case_insensitive.bin.gz");
  if (!image_path) GTEST_SKIP() << "fixture apfs/dissect-case_insensitive.bin.gz not found";
  const Buffer image = testing::read_file(*image_path);
  const host::Bytes bytes(image);

  std::vector<host::Bytes> forks;
  // Checks the start of each 4096-byte block for a big-endian 0x100, the zlib fork's data offset.
  // Each hit keeps up to 16 KiB from there.
  for (std::size_t at = 0; at + 4096 <= image.size(); at += 4096) {
    if (host::load_be<std::uint32_t>(bytes, at) == 0x100)
      forks.push_back(bytes.subspan(at, std::min<std::size_t>(4096 * 4, image.size() - at)));
  }
  // Tries every byte offset as a one-chunk table: a first boundary of 8 (two entries) and an end
  // from 17 to 16384 that stays inside the image.
  for (std::size_t at = 0; at + 8 <= image.size(); ++at) {
    if (host::load_le<std::uint32_t>(bytes, at) != 8) continue;
    const std::size_t end = host::load_le<std::uint32_t>(bytes, at + 4);
    if (end <= 16 || end > 16384 || at + end > image.size()) continue;
    const auto chunk = bytes.subspan(at + 8, end - 8);
    // A candidate is kept when its eighth byte from the end is 0x06, the LZVN end opcode before
    // its padding, or when it begins with bvx.
    const bool lzvn_end = chunk.size() >= 8 && chunk[chunk.size() - 8] == std::byte{0x06};
    const bool lzfse_start = host::as_chars(chunk.first(3)) == "bvx";
    if (lzvn_end || lzfse_start) forks.push_back(bytes.subspan(at, end));
  }

  std::map<std::uint32_t, int> decoded;  // type -> files that decoded to the expected bytes
  const std::string text_start = "Compressed data in xattr aaaa";
  for (std::size_t at = 0; at + 16 <= image.size(); ++at) {
    if (host::load_le<std::uint32_t>(bytes, at) != kDecmpfsMagic) continue;
    // Inline payloads run to an unknown length: give the rest of the block;
    // every decoder stops at its stream's end.
    const auto attr = bytes.subspan(at, 4096 - at % 4096);
    const auto header = find_decmpfs_header(attr);
    // Every place the magic appears must parse as a header, so a stray magic inside other data
    // would fail the test.
    ASSERT_TRUE(header);
    SCOPED_TRACE(header->compression_type);
    if (header->compression_type % 4 == 0) {  // 4, 8, 12: the fork kinds
      for (const host::Bytes fork : forks) {
        // Only the 16-byte header goes in, so fork kinds see no inline payload. Candidates are
        // tried in order until one yields 7873 bytes with the expected hash prefix; false
        // candidates that fail or differ are passed over.
        const auto out = decompress_decmpfs(attr.first(16), fork);
        if (out && out->size() == 7873 && test::sha256_hex(*out).starts_with("5f46d97f947137dc")) {
          ++decoded[header->compression_type];
          break;
        }
      }
    } else {
      const auto out = decompress_decmpfs(attr, std::nullopt);
      ASSERT_TRUE(out) << out.error().message();
      // Inline files must decode to the same 116-byte text that InlineKinds builds.
      ASSERT_EQ(out->size(), 116u);
      EXPECT_EQ(std::string(host::as_chars(*out)).substr(0, text_start.size()), text_start);
      EXPECT_EQ(out->back(), std::byte{'\n'});
      ++decoded[header->compression_type];
    }
  }
  // Each of the six types must have exactly one file that decodes to its expected bytes.
  for (std::uint32_t type : {3u, 4u, 7u, 8u, 11u, 12u}) EXPECT_EQ(decoded[type], 1) << "type " << type;
}

}  // namespace
}  // namespace vandrel::core
