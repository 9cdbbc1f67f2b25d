#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vandrel/block/block_reader.h"
#include "vandrel/block/lru_cache.h"

namespace vandrel::block {

// Chunk kinds of a UDIF chunk table.
enum class UdifChunkKind : std::uint32_t {
  zero_fill = 0x00000000,
  stored = 0x00000001,
  ignored = 0x00000002,
  zlib = 0x80000005,
  comment = 0x7ffffffe,
  end_of_table = 0xffffffff,
};

// One entry of the chunk table, decoded: where its bytes lie in the disk and
// in the image file.
struct MishChunk {
  std::uint64_t out_offset = 0;  // byte offset in the disk
  std::uint64_t out_len = 0;     // byte length in the disk
  std::uint64_t in_offset = 0;   // absolute byte offset in the image file
  std::uint64_t in_len = 0;      // byte length in the image file
  std::uint32_t chunk_type = 0;  // a UdifChunkKind, or another (unsupported) compression

  friend bool operator==(const MishChunk&, const MishChunk&) = default;
};

// The disk inside a UDIF disk image (".dmg"): the "koly" trailer at the end of
// the file points at an XML property list whose resource-fork/blkx array holds
// "mish" chunk tables. Reads copy stored chunks, decompress zlib chunks and
// zero-fill the rest, with a small cache of decoded chunks.
//
// Opening checks the trailer, the property list's bounds (64 MiB at most), and
// every table entry's sector range and input offset; it refuses chunks that
// overlap in the disk and tables of more than 262,144 chunks. Chunks of kinds
// it cannot decode (ADC, bzip2, LZFSE, LZMA, ...) are accepted and fail only
// when read, with UnsupportedCompression naming the kind. A zlib chunk must be
// one complete stream with a valid Adler-32 producing at most its declared
// length (shorter output reads with zeros after it); a stored chunk copies at
// most its input length (the rest of its sectors read as zeros).
//
// Safe for concurrent reads: the decoded-chunk cache's mutex is never held
// while the image is read or a chunk is decompressed.
class UdifDmgReader final : public BlockReader {
 public:
  static constexpr std::uint64_t kMaxPlistLength = 64 << 20;
  static constexpr std::size_t kMaxChunks = 262'144;
  static constexpr std::uint64_t kMaxChunkInput = 64 << 20;
  static constexpr std::uint64_t kMaxChunkOutput = 64 << 20;
  static constexpr std::size_t kMaxCachedChunks = 16;
  static constexpr std::uint64_t kMaxCachedBytes = 16 << 20;

  // Reads the trailer and the property list of the image through `image`
  // (which should be uncached: decoded chunks are cached above it).
  [[nodiscard]] static BlockResult<std::shared_ptr<UdifDmgReader>> open(SharedReader image);

  [[nodiscard]] std::uint64_t size() const override { return size_; }
  [[nodiscard]] std::uint32_t sector_size() const override { return 512; }
  [[nodiscard]] BlockResult<void> read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const override;
  [[nodiscard]] std::string_view source_kind() const override { return "udif-dmg"; }

  // The chunk table, sorted by disk offset.
  [[nodiscard]] const std::vector<MishChunk>& chunks() const { return chunks_; }
  // Keys (positions in chunks()) of the cached decoded chunks, least recently
  // used first; for tests.
  [[nodiscard]] std::vector<std::size_t> cached_chunks() const;

 private:
  using Decoded = std::shared_ptr<const std::vector<std::byte>>;
  struct BufferPool;

  UdifDmgReader(SharedReader image, std::vector<MishChunk> chunks, std::uint64_t size);

  [[nodiscard]] BlockResult<Decoded> decoded_chunk(std::size_t key) const;
  [[nodiscard]] BlockResult<void> decode_chunk(const MishChunk& chunk, std::vector<std::byte>& output) const;
  [[nodiscard]] BlockResult<void> copy_stored(const MishChunk& chunk, std::uint64_t start,
                                              std::span<std::byte> out) const;

  SharedReader image_;
  std::vector<MishChunk> chunks_;
  std::uint64_t size_;
  mutable LruCache<std::size_t, Decoded> decoded_;
  // Buffers of decoded chunks that nobody holds any more come back here for
  // the next decode, so reading chunk after chunk does not allocate (and
  // fault in) fresh memory each time. Shared with every buffer's deleter,
  // which may run after the reader is gone.
  std::shared_ptr<BufferPool> pool_;
};

}  // namespace vandrel::block
