/*
 * Decompresses resource-fork payloads into an output buffer that holds chunks span.first through
 * span.last of a file whose uncompressed size is span.size. Both forms read only the table entries
 * for those chunks. For each chunk they read its bytes from the fork, bounds-check them, and
 * decode or copy them into its fixed-size slot of out; the last slot is shorter when the file ends
 * inside it. The zlib form finds its block table through a big-endian offset at the start of the
 * fork. The chunked form starts with a table of absolute chunk boundaries and decodes with LZVN or
 * LZFSE.
 */
#include "codec/resource_fork_internal.h"

#include <algorithm>
#include <cstring>

#include "vandrel/core/codec/lzfse.h"
#include "vandrel/core/codec/lzvn.h"
#include "vandrel/host/try.h"
#include "codec/zlib_internal.h"

namespace vandrel::core {
namespace {

// A zlib fork is refused below this length, whatever its table says.
constexpr std::uint64_t kMinZlibForkSize = 268;
// The cap keeps the table small and keeps 8 * blocks far from overflowing.
constexpr std::uint64_t kMaxZlibBlocks = 65'536;

std::size_t chunks_needed(std::uint64_t size) {
  // This rounds up: one byte past two whole chunks needs 3 chunks, and a size of 0 needs none.
  return static_cast<std::size_t>(size / kDecmpfsChunkSize + (size % kDecmpfsChunkSize != 0 ? 1 : 0));
}

// Output bytes chunk k stands for in a file of `size` bytes.
std::size_t chunk_output(std::uint64_t size, std::size_t k) {
  // This holds for k below chunks_needed(size): every chunk but the last gives kDecmpfsChunkSize
  // bytes, and the last gives the remainder.
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(kDecmpfsChunkSize, size - std::uint64_t{k} * kDecmpfsChunkSize));
}

[[nodiscard]] ApfsResult<host::Buffer> read_fork(const ResourceForkReader& fork, std::uint64_t offset,
                                                 std::size_t length) {
  host::Buffer bytes(length);
  VANDREL_TRY_VOID(fork.read_exact_at(offset, bytes));
  return bytes;
}

[[nodiscard]] ApfsResult<std::uint32_t> read_le32(const ResourceForkReader& fork, std::uint64_t offset) {
  std::byte word[4];
  VANDREL_TRY_VOID(fork.read_exact_at(offset, word));
  return host::load_le<std::uint32_t>(word, 0);
}

// Stored chunks hold their bytes after one marker byte.
bool copy_stored(host::Bytes chunk, host::MutableBytes slot) {
  // Stored bytes beyond the slot are ignored, but too few fail. Callers pass only non-empty
  // chunks, so size() - 1 does not wrap.
  if (chunk.size() - 1 < slot.size()) return false;
  if (!slot.empty()) std::memcpy(slot.data(), chunk.data() + 1, slot.size());
  return true;
}

}  // namespace

ApfsResult<void> decompress_rsrc_zlib(const ResourceForkReader& fork, ChunkSpan span, host::MutableBytes out) {
  const std::uint64_t fork_size = fork.size;
  if (fork_size < kMinZlibForkSize) return corrupt("ResourceFork too short");
  std::byte head[4];
  VANDREL_TRY_VOID(fork.read_exact_at(0, head));
  // The block count and then the 8-byte table entries follow 4 and 8 bytes past this big-endian
  // offset.
  const std::uint64_t data_offset = host::load_be<std::uint32_t>(head, 0);
  if (data_offset + 8 > fork_size) return corrupt("ResourceFork data offset out of bounds");
  const std::uint64_t blocks = VANDREL_TRY(read_le32(fork, data_offset + 4));
  if (blocks > kMaxZlibBlocks) return corrupt("ResourceFork Zlib block count exceeds safety cap");
  // With data_offset below 2^32 and blocks capped, this sum cannot overflow 64 bits.
  if (data_offset + 8 + 8 * blocks > fork_size) return corrupt("ResourceFork Zlib block table truncated");
  const std::size_t needed = chunks_needed(span.size);
  if (blocks < needed)
    return corrupt("ResourceFork Zlib has {} blocks, {} needed for {} bytes", blocks, needed, span.size);
  if (needed == 0) return {};

  const std::size_t count = span.last - span.first + 1;
  // Only the entries of the requested chunks are read, 8 bytes each, starting at entry span.first.
  const host::Buffer table = VANDREL_TRY(read_fork(fork, data_offset + 8 + 8 * std::uint64_t{span.first}, 8 * count));
  const zlib::Inflater inflater = VANDREL_TRY(zlib::Inflater::create());
  host::Buffer chunk;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = span.first + i;
    // Each entry is a little-endian offset, counted from data_offset + 4, followed by a length.
    const std::uint64_t start = data_offset + 4 + host::load_le<std::uint32_t>(table, 8 * i);
    const std::uint64_t length = host::load_le<std::uint32_t>(table, 8 * i + 4);
    if (length == 0 || start + length > fork_size) return corrupt("ResourceFork Zlib chunk out of bounds");
    if (length > kMaxForkChunkBytes)
      return corrupt("ResourceFork Zlib chunk {} is {} bytes, over the {} byte limit", k, length, kMaxForkChunkBytes);
    chunk.resize(static_cast<std::size_t>(length));
    VANDREL_TRY_VOID(fork.read_exact_at(start, chunk));
    // Slot i belongs to chunk k = span.first + i; with span.first = 2, for example, chunk 2 fills
    // out[0, kDecmpfsChunkSize).
    const host::MutableBytes slot = out.subspan(i * kDecmpfsChunkSize, chunk_output(span.size, k));
    // A low nibble of 0x0f in the first byte marks a stored chunk rather than a zlib stream.
    if ((std::to_integer<unsigned>(chunk[0]) & 0x0f) == 0x0f) {
      if (!copy_stored(chunk, slot))
        return corrupt("ResourceFork Zlib chunk {} holds {} stored bytes, {} expected", k, chunk.size() - 1,
                       slot.size());
      continue;
    }
    // The outcome tells whether the stream filled the slot exactly, ran past it or ended short;
    // only an exact fill succeeds.
    const zlib::InflateOutcome outcome = inflater.inflate(chunk, slot);
    switch (outcome.status) {
      case zlib::InflateStatus::complete:
        break;
      case zlib::InflateStatus::too_long:
        return corrupt("ResourceFork Zlib exceeded declared output limit");
      case zlib::InflateStatus::too_short:
        return corrupt("ResourceFork Zlib chunk {} decoded to {} bytes, {} expected", k, outcome.produced, slot.size());
      case zlib::InflateStatus::corrupt:
        return corrupt("ResourceFork Zlib chunk {} error: {}", k, zlib::describe(outcome.status));
    }
  }
  return {};
}

ApfsResult<void> decompress_rsrc_chunked(const ResourceForkReader& fork, ChunkSpan span, ChunkCodec codec,
                                         host::MutableBytes out) {
  const std::uint64_t fork_size = fork.size;
  if (fork_size < 8) return corrupt("Chunked ResourceFork too short");
  // This first word is the byte size of the boundary table itself. n chunks need n + 1 boundaries,
  // so 12 bytes describe 2 chunks.
  const std::uint64_t table_size = VANDREL_TRY(read_le32(fork, 0));
  // The table must be whole words and at least 8 bytes, which gives at least one chunk.
  if (table_size % 4 != 0 || table_size > fork_size || table_size < 8)
    return corrupt("Invalid chunked ResourceFork offset table");
  const std::size_t chunks = static_cast<std::size_t>(table_size / 4 - 1);
  const std::size_t needed = chunks_needed(span.size);
  if (chunks < needed)
    return corrupt("Chunked ResourceFork has {} chunks, {} needed for {} bytes", chunks, needed, span.size);
  if (needed == 0) return {};

  // Boundaries first .. last + 1.
  const std::size_t count = span.last - span.first + 1;
  // Boundaries are absolute fork offsets, and chunk k runs from boundary k to boundary k + 1, so
  // count chunks need count + 1 words.
  const host::Buffer bounds = VANDREL_TRY(read_fork(fork, 4 * std::uint64_t{span.first}, 4 * (count + 1)));
  host::Buffer chunk;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = span.first + i;
    const std::uint64_t start = host::load_le<std::uint32_t>(bounds, 4 * i);
    const std::uint64_t end = host::load_le<std::uint32_t>(bounds, 4 * i + 4);
    // An empty chunk passes this check and goes to its decoder, which must then fill the slot.
    if (end < start || end > fork_size) return corrupt("Chunked ResourceFork slice out of bounds");
    if (end - start > kMaxForkChunkBytes)
      return corrupt("Chunked ResourceFork chunk {} is {} bytes, over the {} byte limit", k, end - start,
                     kMaxForkChunkBytes);
    chunk.resize(static_cast<std::size_t>(end - start));
    VANDREL_TRY_VOID(fork.read_exact_at(start, chunk));
    const host::MutableBytes slot = out.subspan(i * kDecmpfsChunkSize, chunk_output(span.size, k));

    // A chunk that did not compress is kept as it is after a marker byte:
    // 0x06 for LZVN (where 0x06 would otherwise be an empty stream), 0xff for
    // LZFSE.
    const unsigned marker = chunk.empty() ? 0 : std::to_integer<unsigned>(chunk[0]);
    const bool stored =
        codec == ChunkCodec::lzvn ? (!chunk.empty() && marker == 0x06) : (chunk.size() > 1 && marker == 0xff);
    if (stored) {
      if (!copy_stored(chunk, slot))
        return corrupt("Chunked ResourceFork chunk {} holds {} stored bytes, {} expected", k, chunk.size() - 1,
                       slot.size());
    } else if (codec == ChunkCodec::lzvn) {
      VANDREL_TRY_VOID(decode_lzvn_into(chunk, slot, 0));
    } else {
      VANDREL_TRY_VOID(decompress_lzfse_into(chunk, slot));
    }
  }
  return {};
}

}  // namespace vandrel::core
