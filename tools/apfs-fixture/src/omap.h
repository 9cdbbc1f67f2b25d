#pragma once

// Object maps: an omap_phys_t block and its physical B-tree of
// (object id, transaction id) -> physical address.

#include <cstdint>
#include <vector>

#include "image.h"

namespace vandrel::fixture {

inline constexpr std::uint32_t kOmapManuallyManaged = 1;

struct OmapMapping {
  std::uint64_t oid = 0;
  std::uint64_t xid = 0;
  std::uint64_t paddr = 0;
};

struct BuiltOmap {
  std::uint64_t paddr = 0;       // the omap_phys_t block
  std::uint64_t tree_paddr = 0;  // root of its tree
  std::uint32_t height = 1;
  std::uint64_t blocks = 0;  // omap block and tree nodes
};

// Allocates and writes the map; the mappings may come in any order.
BuiltOmap build_omap(Image& image, std::vector<OmapMapping> mappings, std::uint64_t xid, std::uint32_t flags,
                     std::uint32_t fanout);

}  // namespace vandrel::fixture
