/*
 * Reads the content of a file whose decmpfs attribute gives a compression type and an uncompressed
 * size. Inline types keep the payload right after the header, while resource-fork types keep
 * chunked data in a fork read through a ResourceForkReader. read_decmpfs_range checks the header,
 * then either decodes the whole inline payload and cuts out the range, or decodes only the fork
 * chunks covering it. decompress_decmpfs reads the whole file. Its byte-span overload wraps an
 * in-memory fork in a reader.
 */
#include "vandrel/core/codec/decmpfs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/resource_fork_internal.h"
#include "vandrel/core/codec/lzfse.h"
#include "vandrel/core/codec/lzvn.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"
#include "codec/zlib_internal.h"

namespace vandrel::core {
namespace {

static_assert(kDecmpfsSizeCap == kDecompressedSizeCap, "a file's declared size and its decoders share one cap");

bool is_known_type(std::uint32_t type) {
  return decmpfs_uses_resource_fork(type) || type == kDecmpfsZlibInline || type == kDecmpfsLzvnInline ||
         type == kDecmpfsRawInline || type == kDecmpfsLzfseInline;
}

// Checks are made in order: magic and length, then size cap, then type. A bad header is corrupt,
// while an unknown type is reported as unsupported.
[[nodiscard]] ApfsResult<DecmpfsHeader> checked_header(host::Bytes decmpfs) {
  const auto header = find_decmpfs_header(decmpfs);
  if (!header) return corrupt("Invalid com.apple.decmpfs header");
  // The cap comes before the type, so an oversized file is refused whatever it claims to be.
  if (header->uncompressed_size > kDecmpfsSizeCap)
    return corrupt("decmpfs declared size {} exceeds safety cap ({} bytes)", header->uncompressed_size,
                   kDecmpfsSizeCap);
  if (!is_known_type(header->compression_type))
    return std::unexpected(ApfsError::unsupported_compression(header->compression_type));
  return *header;
}

// A payload longer than `size` is cut to `size`; a shorter one is corrupt.
[[nodiscard]] ApfsResult<host::Buffer> stored_payload(host::Bytes data, std::size_t size) {
  if (data.size() < size) return corrupt("decmpfs stored data is {} bytes, {} declared", data.size(), size);
  return host::Buffer(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
}

// Inflates into a buffer of exactly the declared size; any output longer or shorter than that is
// reported as corrupt.
[[nodiscard]] ApfsResult<host::Buffer> inflate_inline(host::Bytes payload, std::size_t size) {
  const zlib::Inflater inflater = VANDREL_TRY(zlib::Inflater::create());
  auto out = host::try_make_buffer(size);
  // Allocation failure is reported as an ENOMEM I/O error.
  if (!out) return std::unexpected(ApfsError::io(ENOMEM));
  const zlib::InflateOutcome outcome = inflater.inflate(payload, *out);
  switch (outcome.status) {
    case zlib::InflateStatus::complete:
      return *std::move(out);
    case zlib::InflateStatus::too_long:
      return corrupt("decmpfs Zlib stream exceeded declared output limit");
    case zlib::InflateStatus::too_short:
      return corrupt("decmpfs Zlib stream decoded to {} bytes, {} declared", outcome.produced, size);
    case zlib::InflateStatus::corrupt:
      break;
  }
  return corrupt("decmpfs Zlib decode failed: {}", zlib::describe(outcome.status));
}

// The whole content of an inline kind. An empty payload is empty content.
[[nodiscard]] ApfsResult<host::Buffer> decode_inline(std::uint32_t type, host::Bytes payload, std::size_t size) {
  // `first` is 0 for an empty payload; each case checks for emptiness before using it.
  const unsigned first = payload.empty() ? 0 : std::to_integer<unsigned>(payload[0]);
  switch (type) {
    case kDecmpfsZlibInline:
      // A zlib stream's first byte has 8 in its low four bits; all four set marks stored data.
      if (payload.empty()) return stored_payload(payload, size);
      if ((first & 0x0f) == 0x0f) return stored_payload(payload.subspan(1), size);
      return inflate_inline(payload, size);
    case kDecmpfsLzvnInline:
      if (payload.empty()) return stored_payload(payload, size);
      // A leading 0x06 marks LZVN data stored as is, after that byte.
      if (first == 0x06) return stored_payload(payload.subspan(1), size);
      return decode_lzvn_block(payload, size);
    case kDecmpfsRawInline:
      return stored_payload(payload, size);
    case kDecmpfsLzfseInline:
      // A leading 0xff marks stored data only when at least one more byte follows.
      if (payload.size() > 1 && first == 0xff) return stored_payload(payload.subspan(1), size);
      return decompress_lzfse_stream(payload, size);
    default:
      return std::unexpected(ApfsError::unsupported_compression(type));
  }
}

[[nodiscard]] ApfsResult<void> require_fork(std::uint32_t type, const ResourceForkReader* fork) {
  if (fork != nullptr) return {};
  switch (type) {
    case kDecmpfsZlibFork:
      return corrupt("Missing com.apple.ResourceFork for Zlib compressed file");
    case kDecmpfsLzvnFork:
      return corrupt("Missing com.apple.ResourceFork for LZVN compressed file");
    default:
      return corrupt("Missing com.apple.ResourceFork for LZFSE compressed file");
  }
}

// Returns the buffer itself when the range is all of it; otherwise copies the sub-range.
host::Buffer cut(host::Buffer whole, std::size_t from, std::size_t to) {
  if (from == 0 && to == whole.size()) return whole;
  return host::Buffer(whole.begin() + static_cast<std::ptrdiff_t>(from),
                      whole.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

// Fields are little-endian: magic at 0, type at 4, size at 8.
std::optional<DecmpfsHeader> find_decmpfs_header(host::Bytes attribute) {
  if (attribute.size() < kDecmpfsHeaderSize || host::load_le<std::uint32_t>(attribute, 0x00) != kDecmpfsMagic)
    return std::nullopt;
  return DecmpfsHeader{.compression_type = host::load_le<std::uint32_t>(attribute, 0x04),
                       .uncompressed_size = host::load_le<std::uint64_t>(attribute, 0x08)};
}

// The reader keeps the span, not a copy, so the fork bytes have to outlive it.
ResourceForkReader resource_fork_in_memory(host::Bytes fork) {
  return ResourceForkReader{.size = fork.size(),
                            .read_exact_at = [fork](std::uint64_t offset, host::MutableBytes out) -> ApfsResult<void> {
                              if (!host::range_fits<std::uint64_t>(offset, out.size(), fork.size()))
                                return corrupt("ResourceFork read at {} of {} bytes passes its end ({} bytes)", offset,
                                               out.size(), fork.size());
                              // An empty read copies nothing, so an empty `out` never passes its
                              // data pointer to memcpy.
                              if (!out.empty()) std::memcpy(out.data(), fork.data() + offset, out.size());
                              return {};
                            }};
}

ApfsResult<host::Buffer> read_decmpfs_range(host::Bytes decmpfs, const ResourceForkReader* resource_fork,
                                            std::uint64_t offset, std::uint64_t length) {
  const DecmpfsHeader header = VANDREL_TRY(checked_header(decmpfs));
  const std::uint64_t size = header.uncompressed_size;  // at most the cap: fits memory sizes
  // The range end is clamped to the file size, and a saturating add keeps a huge length from
  // wrapping: offset 10 with the largest length gives end = size.
  const std::uint64_t end = std::min(size, host::saturating_add(offset, length));

  if (!decmpfs_uses_resource_fork(header.compression_type)) {
    host::Buffer whole = VANDREL_TRY(
        decode_inline(header.compression_type, decmpfs.subspan(kDecmpfsHeaderSize), static_cast<std::size_t>(size)));
    if (offset >= end) return host::Buffer{};
    return cut(std::move(whole), static_cast<std::size_t>(offset), static_cast<std::size_t>(end));
  }

  VANDREL_TRY_VOID(require_fork(header.compression_type, resource_fork));
  const auto decode = [&](ChunkSpan span, host::MutableBytes out) -> ApfsResult<void> {
    if (header.compression_type == kDecmpfsZlibFork) return decompress_rsrc_zlib(*resource_fork, span, out);
    const ChunkCodec codec = header.compression_type == kDecmpfsLzvnFork ? ChunkCodec::lzvn : ChunkCodec::lzfse;
    return decompress_rsrc_chunked(*resource_fork, span, codec, out);
  };
  if (offset >= end) {
    // Nothing to decode; an empty file still has its fork's table checked.
    if (size == 0) VANDREL_TRY_VOID(decode(ChunkSpan{.size = 0, .first = 0, .last = 0}, {}));
    return host::Buffer{};
  }
  // Only the chunks covering [offset, end).
  const ChunkSpan span{.size = size,
                       .first = static_cast<std::size_t>(offset / kDecmpfsChunkSize),
                       .last = static_cast<std::size_t>((end - 1) / kDecmpfsChunkSize)};
  const std::uint64_t from = std::uint64_t{span.first} * kDecmpfsChunkSize;
  // The last chunk of the file may be shorter than a full chunk.
  const std::uint64_t to = std::min(size, (std::uint64_t{span.last} + 1) * kDecmpfsChunkSize);
  auto decoded = host::try_make_buffer(static_cast<std::size_t>(to - from));
  if (!decoded) return std::unexpected(ApfsError::io(ENOMEM));
  VANDREL_TRY_VOID(decode(span, *decoded));
  return cut(*std::move(decoded), static_cast<std::size_t>(offset - from), static_cast<std::size_t>(end - from));
}

ApfsResult<host::Buffer> decompress_decmpfs(host::Bytes decmpfs, const ResourceForkReader* resource_fork) {
  const auto header = find_decmpfs_header(decmpfs);
  // Without a header the length is 0, and read_decmpfs_range still reports the bad header.
  return read_decmpfs_range(decmpfs, resource_fork, 0, header ? header->uncompressed_size : 0);
}

ApfsResult<host::Buffer> decompress_decmpfs(host::Bytes decmpfs, std::optional<host::Bytes> resource_fork) {
  // No fork bytes means a null reader, which only inline types accept.
  if (!resource_fork) return decompress_decmpfs(decmpfs, static_cast<const ResourceForkReader*>(nullptr));
  const ResourceForkReader reader = resource_fork_in_memory(*resource_fork);
  return decompress_decmpfs(decmpfs, &reader);
}

}  // namespace vandrel::core
