#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "vandrel/core/base/error.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

// A compressed file keeps a 16-byte header, and for the inline kinds its
// compressed payload, in the "com.apple.decmpfs" extended attribute; the
// resource-fork kinds keep their data in "com.apple.ResourceFork".
inline constexpr std::string_view kDecmpfsXattrName = "com.apple.decmpfs";
inline constexpr std::string_view kResourceForkXattrName = "com.apple.ResourceFork";
inline constexpr std::uint32_t kDecmpfsMagic = 0x636d7066;  // "fpmc"
inline constexpr std::size_t kDecmpfsHeaderSize = 16;
inline constexpr std::uint64_t kDecmpfsSizeCap = 268'435'456;
// Every resource-fork chunk but the last stands for this many bytes of output.
inline constexpr std::size_t kDecmpfsChunkSize = 65'536;
// The most compressed bytes one chunk may take; a 64 KiB chunk stored as it
// is needs a little over 64 KiB, so this is generous, and it bounds what a
// lying fork table can make us read and allocate.
inline constexpr std::size_t kMaxForkChunkBytes = std::size_t{1} << 20;

inline constexpr std::uint32_t kDecmpfsZlibInline = 3;
inline constexpr std::uint32_t kDecmpfsZlibFork = 4;
inline constexpr std::uint32_t kDecmpfsLzvnInline = 7;
inline constexpr std::uint32_t kDecmpfsLzvnFork = 8;
inline constexpr std::uint32_t kDecmpfsRawInline = 9;
inline constexpr std::uint32_t kDecmpfsLzfseInline = 11;
inline constexpr std::uint32_t kDecmpfsLzfseFork = 12;

// Whether a compression type keeps its compressed data in the resource fork.
[[nodiscard]] constexpr bool decmpfs_uses_resource_fork(std::uint32_t type) {
  return type == kDecmpfsZlibFork || type == kDecmpfsLzvnFork || type == kDecmpfsLzfseFork;
}

struct DecmpfsHeader {
  std::uint32_t compression_type = 0;
  std::uint64_t uncompressed_size = 0;
};

// The header of a "com.apple.decmpfs" value when it has one: at least 16
// bytes beginning with the magic. Nothing else is checked (the type may be
// unknown, the size past the cap), so sizes shown in listings can use it.
[[nodiscard]] std::optional<DecmpfsHeader> find_decmpfs_header(host::Bytes attribute);

// Resource-fork bytes fetched by range, so that a fork kept in extents is
// read only where its table and the wanted chunks lie. `read_exact_at` fills
// `out` from `offset` or fails; it is only asked for ranges inside `size`.
struct ResourceForkReader {
  std::uint64_t size = 0;
  std::function<ApfsResult<void>(std::uint64_t offset, host::MutableBytes out)> read_exact_at;
};

// A reader over fork bytes in memory, which must outlive it.
[[nodiscard]] ResourceForkReader resource_fork_in_memory(host::Bytes fork);

// The whole uncompressed content of a compressed file, from its
// "com.apple.decmpfs" value and, for the resource-fork kinds, its resource
// fork (absent: nullptr / nullopt).
//
// Checks the header (length, magic), the declared size against
// kDecmpfsSizeCap before the type, and the type. The content is exactly the
// declared size: a decoder that would produce more fails before writing past
// it, and less is an error too. For the fork kinds only the fork's table and
// the chunks the declared size needs are read; every table entry is checked
// against the fork's size. Unknown types are UnsupportedCompression.
[[nodiscard]] ApfsResult<host::Buffer> decompress_decmpfs(host::Bytes decmpfs, const ResourceForkReader* resource_fork);
[[nodiscard]] ApfsResult<host::Buffer> decompress_decmpfs(host::Bytes decmpfs,
                                                          std::optional<host::Bytes> resource_fork);

// Bytes [offset, offset + length) of the content, cut at its end (the sum
// saturates). The fork kinds decode only the chunks that cover the range;
// the inline kinds decode their (small) payload whole.
[[nodiscard]] ApfsResult<host::Buffer> read_decmpfs_range(host::Bytes decmpfs, const ResourceForkReader* resource_fork,
                                                          std::uint64_t offset, std::uint64_t length);

}  // namespace vandrel::core
