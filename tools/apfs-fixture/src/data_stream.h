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

// How an encrypted volume's stream is written: AES-XTS with `key` (32 or 64
// bytes), 512-byte units numbered from the extent's tweak base times 8. The
// base is the crypto id, or the physical block when the id is 0 (a volume
// with one key for every extent).
struct StreamCrypto {
  std::string key;
  bool one_key = false;
};

struct ExtentPlace {
  std::uint64_t logical = 0;
  std::uint64_t length = 0;
  std::uint64_t physical = 0;  // 0 for a hole
  std::uint64_t crypto_id = 0;
};

struct StreamLayout {
  std::vector<ExtentPlace> extents;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> physical_runs;  // (first block, blocks)
  std::uint64_t alloced = 0;                                           // bytes covered by extents, holes included
  std::uint64_t sparse_bytes = 0;                                      // bytes covered by holes
};

// Allocates the stream's blocks and registers its data with the image.
// `crypto` is null on a volume without encryption.
[[nodiscard]] std::expected<StreamLayout, std::string> lay_out_stream(Image& image, const Content& content,
                                                                      std::uint64_t stream_id, const std::string& what,
                                                                      const StreamCrypto* crypto);

}  // namespace vandrel::fixture
