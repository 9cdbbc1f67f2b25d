#pragma once

// The two resource-fork layouts of compressed files: the zlib fork (a block
// table after a data offset) and the chunked fork of LZVN and LZFSE chunks
// (a table of chunk boundaries at the start). Inside the component only.

#include <cstddef>
#include <cstdint>

#include "vandrel/core/codec/decmpfs.h"

namespace vandrel::core {

// Output chunks [first, last] of a file of `size` bytes; `out` holds exactly
// their bytes (chunk `first` at its start). Every chunk decodes to exactly
// its share of the size: 64 KiB, or the rest for the last chunk of the file.
struct ChunkSpan {
  std::uint64_t size;
  std::size_t first;
  std::size_t last;
};

// Type 4.
[[nodiscard]] ApfsResult<void> decompress_rsrc_zlib(const ResourceForkReader& fork, ChunkSpan span,
                                                    host::MutableBytes out);

enum class ChunkCodec { lzvn, lzfse };

// Types 8 (LZVN chunks) and 12 (LZFSE chunks).
[[nodiscard]] ApfsResult<void> decompress_rsrc_chunked(const ResourceForkReader& fork, ChunkSpan span, ChunkCodec codec,
                                                       host::MutableBytes out);

}  // namespace vandrel::core
