#pragma once

// Builds a B-tree bottom-up from records already in key order: leaves packed
// as full as the node size (or the fan-out limit) allows, then index levels
// until one root remains. Used for object maps, file-system trees, the extent
// reference tree and the empty snapshot and free-queue trees.

#include <cstdint>
#include <functional>
#include <vector>

#include "image.h"
#include "vandrel/host/bytes.h"

namespace vandrel::fixture {

inline constexpr std::uint32_t kBtreePhysical = 0x10;
inline constexpr std::uint32_t kBtreeKvNonaligned = 0x40;
inline constexpr std::uint32_t kBtreeEphemeral = 0x08;
inline constexpr std::uint32_t kBtreeAllowGhosts = 0x04;

struct Record {
  host::Buffer key;
  host::Buffer value;
};

struct TreeShape {
  bool fixed_kv = false;          // fixed-size keys and values (object maps, free queues)
  std::uint32_t key_size = 0;     // fixed layout only
  std::uint32_t value_size = 0;   // fixed layout only (leaf values; index values are 8 bytes)
  std::uint32_t info_flags = 0;   // btree_info flags of the root
  std::uint32_t storage = 0;      // kObjPhysical, kObjVirtual or kObjEphemeral
  std::uint32_t subtype = 0;      // object subtype of every node
  std::uint32_t max_entries = 0;  // 0: as many as fit
};

struct NodePlace {
  std::uint64_t oid = 0;    // what index entries hold (the address itself in a physical tree)
  std::uint64_t paddr = 0;  // where the node's block goes
};

struct BuiltTree {
  NodePlace root;
  std::uint32_t height = 1;  // levels, 1 for a lone leaf
  std::vector<NodePlace> nodes;
};

// `place` is asked once per node, leaves first, then each index level.
BuiltTree build_btree(Image& image, const TreeShape& shape, const std::vector<Record>& records, std::uint64_t xid,
                      const std::function<NodePlace()>& place);

}  // namespace vandrel::fixture
