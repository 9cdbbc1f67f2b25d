#pragma once

// Lays a data stream (a file's data or an attribute kept in a stream) out as
// file extents: runs of data get blocks of their own, holes get extents
// without a physical block.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "btree.h"
#include "image.h"
#include "model.h"

namespace vandrel::fixture {

struct StreamLayout {
  std::vector<Record> extent_records;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> physical_runs;  // (first block, blocks)
  std::uint64_t alloced = 0;       // bytes covered by extents, holes included
  std::uint64_t sparse_bytes = 0;  // bytes covered by holes
};

// Allocates the stream's blocks and registers its data with the image.
[[nodiscard]] std::expected<StreamLayout, std::string> lay_out_stream(Image& image, const Content& content,
                                                                      std::uint64_t stream_id,
                                                                      const std::string& what);

}  // namespace vandrel::fixture
