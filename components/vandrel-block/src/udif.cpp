#include "vandrel/block/udif.h"

#include <fmt/format.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "udif_internal.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::block {
namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// One decompressor per thread: libdeflate's are not shareable, and allocating
// one per chunk would cost more than small chunks take to decode.
libdeflate_decompressor* thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

// Compressed chunks up to this size are read into a buffer kept per thread.
constexpr std::uint64_t kMaxKeptInput = 4 << 20;

std::uint64_t chunk_end(const MishChunk& chunk) { return host::saturating_add(chunk.out_offset, chunk.out_len); }

bool reads_as_zeros(std::uint32_t kind) {
  return kind == std::to_underlying(UdifChunkKind::zero_fill) || kind == std::to_underlying(UdifChunkKind::ignored);
}

}  // namespace

// Keeps one spare buffer, the largest offered up to the cache's limit.
struct UdifDmgReader::BufferPool {
  std::mutex mutex;
  std::vector<std::byte> spare;

  std::vector<std::byte> take() {
    const std::lock_guard lock(mutex);
    return std::exchange(spare, {});
  }
  void give(std::vector<std::byte>&& buffer) {
    if (buffer.capacity() > kMaxCachedBytes + 1) return;
    const std::lock_guard lock(mutex);
    if (buffer.capacity() > spare.capacity()) spare = std::move(buffer);
  }
};

UdifDmgReader::UdifDmgReader(SharedReader image, std::vector<MishChunk> chunks, std::uint64_t size)
    : image_(std::move(image)),
      chunks_(std::move(chunks)),
      size_(size),
      decoded_(kMaxCachedChunks, kMaxCachedBytes),
      pool_(std::make_shared<BufferPool>()) {}

BlockResult<std::shared_ptr<UdifDmgReader>> UdifDmgReader::open(SharedReader image) {
  udif_internal::UdifLayout layout = VANDREL_TRY(udif_internal::read_udif_layout(*image));
  return std::shared_ptr<UdifDmgReader>(new UdifDmgReader(std::move(image), std::move(layout.chunks), layout.size));
}

BlockResult<void> UdifDmgReader::read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const {
  const std::uint64_t n = buffer.size();
  if (!host::range_fits(offset, n, size_)) return std::unexpected(BlockError::out_of_bounds(offset, n, size_));
  const std::uint64_t end = offset + n;
  // Every disk byte belongs to a chunk; zero-fill and ignored chunks read as
  // zeros. Bytes no chunk covers mean a chunk table is missing, cut short or
  // lost an entry: reading them as zeros would hide the damage.
  const auto uncovered = [&](std::uint64_t from, std::uint64_t to) {
    return std::unexpected(BlockError::invalid_format(fmt::format(
        "UDIF image has no chunk for disk bytes {} to {} (a chunk table is missing or cut short)", from, to)));
  };
  std::uint64_t filled = offset;
  auto it = std::partition_point(chunks_.begin(), chunks_.end(),
                                 [offset](const MishChunk& chunk) { return chunk_end(chunk) <= offset; });
  for (; it != chunks_.end() && it->out_offset < end; ++it) {
    const MishChunk& chunk = *it;
    const std::uint64_t s = std::max(chunk.out_offset, offset);
    const std::uint64_t e = std::min(chunk_end(chunk), end);
    if (s >= e) continue;
    if (s > filled) return uncovered(filled, s);
    const std::span<std::byte> out = buffer.subspan(s - offset, e - s);
    if (reads_as_zeros(chunk.chunk_type)) {
      std::fill(out.begin(), out.end(), std::byte{0});
    } else if (chunk.chunk_type == std::to_underlying(UdifChunkKind::stored)) {
      VANDREL_TRY_VOID(copy_stored(chunk, s - chunk.out_offset, out));
    } else {
      const Decoded decoded = VANDREL_TRY(decoded_chunk(static_cast<std::size_t>(it - chunks_.begin())));
      std::memcpy(out.data(), decoded->data() + (s - chunk.out_offset), out.size());
    }
    filled = e;
  }
  if (filled < end) return uncovered(filled, end);
  return {};
}

// Copies [start, start + out.size()) of a stored chunk. Only the chunk's own
// input bytes are copied: a chunk whose input is shorter than its sectors
// reads as zeros past its input instead of showing whatever follows it in the
// image file.
BlockResult<void> UdifDmgReader::copy_stored(const MishChunk& chunk, std::uint64_t start,
                                             std::span<std::byte> out) const {
  const std::uint64_t count = start < chunk.in_len ? std::min<std::uint64_t>(out.size(), chunk.in_len - start) : 0;
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(count), out.end(), std::byte{0});
  if (count == 0) return {};
  const auto position = host::checked_add(chunk.in_offset, start);
  if (!position)
    return std::unexpected(BlockError::invalid_format(
        fmt::format("UDIF stored chunk input offset {} + {} overflows", chunk.in_offset, start)));
  return image_->read_exact_at(*position, out.first(count));
}

BlockResult<UdifDmgReader::Decoded> UdifDmgReader::decoded_chunk(std::size_t key) const {
  if (auto kept = decoded_.find(key)) return *std::move(kept);
  auto output = std::make_unique<std::vector<std::byte>>(pool_->take());
  VANDREL_TRY_VOID(decode_chunk(chunks_[key], *output));
  // The last holder, whichever thread drops it, hands the buffer back.
  const Decoded shared(output.release(), [pool = pool_](std::vector<std::byte>* buffer) {
    pool->give(std::move(*buffer));
    delete buffer;
  });
  decoded_.insert(key, shared, shared->size());
  return shared;
}

// Decodes into `output`, whose earlier contents and capacity are reused.
BlockResult<void> UdifDmgReader::decode_chunk(const MishChunk& chunk, std::vector<std::byte>& output) const {
  if (chunk.out_len > kMaxChunkOutput)
    return std::unexpected(BlockError::invalid_format(
        fmt::format("UDIF chunk output size {} exceeds safety cap ({})", chunk.out_len, kMaxChunkOutput)));
  if (chunk.chunk_type != std::to_underlying(UdifChunkKind::zlib))
    return std::unexpected(BlockError::unsupported_compression(fmt::format(
        "UDIF chunk type 0x{:08X} (convert DMG via 'hdiutil convert -format UDTO' for universal raw access)",
        chunk.chunk_type)));
  if (chunk.in_len > kMaxChunkInput)
    return std::unexpected(BlockError::invalid_format("UDIF zlib input chunk exceeds safety cap"));

  if (!host::range_fits(chunk.in_offset, chunk.in_len, image_->size()))
    return std::unexpected(BlockError::out_of_bounds(chunk.in_offset, chunk.in_len, image_->size()));

  // The compressed bytes go to a buffer kept per thread (up to a limit), so
  // reading chunk after chunk allocates nothing.
  thread_local std::vector<std::byte> kept_input;
  std::vector<std::byte> large_input;
  std::vector<std::byte>& input = chunk.in_len <= kMaxKeptInput ? kept_input : large_input;
  if (input.size() < chunk.in_len && !host::try_resize(input, chunk.in_len))
    return std::unexpected(BlockError::io(ENOMEM));
  const std::span<std::byte> compressed(input.data(), chunk.in_len);
  VANDREL_TRY_VOID(image_->read_exact_at(chunk.in_offset, compressed));

  libdeflate_decompressor* decompressor = thread_decompressor();
  if (decompressor == nullptr)
    return std::unexpected(BlockError::invalid_format("UDIF zlib decompress error: out of memory"));
  // One byte of room beyond the declared length tells "exactly full" from
  // "more than declared".
  if (!host::try_resize(output, chunk.out_len + 1)) return std::unexpected(BlockError::io(ENOMEM));
  std::size_t produced = 0;
  const libdeflate_result result = libdeflate_zlib_decompress(decompressor, compressed.data(), compressed.size(),
                                                              output.data(), output.size(), &produced);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE || (result == LIBDEFLATE_SUCCESS && produced > chunk.out_len))
    return std::unexpected(
        BlockError::invalid_format("UDIF zlib chunk exceeded declared uncompressed length (possible zip bomb)"));
  if (result != LIBDEFLATE_SUCCESS)
    return std::unexpected(BlockError::invalid_format(fmt::format(
        "UDIF zlib decompress error: corrupt or truncated zlib stream of {} bytes at image offset {} (bad data, "
        "missing end or Adler-32 mismatch)",
        chunk.in_len, chunk.in_offset)));
  // A complete stream shorter than its sectors: the rest reads as zeros.
  std::fill(output.begin() + static_cast<std::ptrdiff_t>(produced), output.end(), std::byte{0});
  output.resize(chunk.out_len);
  return {};
}

std::vector<std::size_t> UdifDmgReader::cached_chunks() const { return decoded_.keys(); }

}  // namespace vandrel::block
