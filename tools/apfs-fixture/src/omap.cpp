/*
 * Builds an object map from a list of mappings. The mappings are sorted, each one becomes a
 * 16-byte key (oid, xid) with a 16-byte value (flags, size, physical address), and build_btree
 * lays these records out over newly allocated blocks. The omap_phys_t header block is allocated
 * first but written last, because it must name the tree root, which is known only after the tree
 * is built. The header is sealed as the final step.
 */
#include "omap.h"

#include <algorithm>

#include "btree.h"
#include "object.h"

namespace vandrel::fixture {

BuiltOmap build_omap(Image& image, std::vector<OmapMapping> mappings, std::uint64_t xid, std::uint32_t flags,
                     std::uint32_t fanout) {
  // Sorts by oid and then xid so that records reach build_btree in key order. Mappings with equal
  // oid and xid stay adjacent and are both written.
  std::sort(mappings.begin(), mappings.end(),
            [](const OmapMapping& a, const OmapMapping& b) { return a.oid != b.oid ? a.oid < b.oid : a.xid < b.xid; });
  std::vector<Record> records;
  records.reserve(mappings.size());
  for (const auto& mapping : mappings) {
    Record record{host::Buffer(16), host::Buffer(16)};
    host::store_le<std::uint64_t>(record.key, 0, mapping.oid);
    host::store_le<std::uint64_t>(record.key, 8, mapping.xid);
    host::store_le<std::uint32_t>(record.value, 0, 0);  // flags
    // Every mapped object is recorded as one block long, and its value flags are always 0.
    host::store_le<std::uint32_t>(record.value, 4, kBlockSize);
    host::store_le<std::uint64_t>(record.value, 8, mapping.paddr);
    records.push_back(std::move(record));
  }
  BuiltOmap built;
  built.paddr = image.allocate(1);
  // The two 16s match the key and value sizes of the records built above.
  const TreeShape shape{true, 16, 16, kBtreePhysical, kObjPhysical, kTypeOmap, fanout};
  // Each node gets one fresh block, and that block's address serves as both fields of its
  // NodePlace.
  const BuiltTree tree = build_btree(image, shape, records, xid, [&image] {
    const std::uint64_t block = image.allocate(1);
    return NodePlace{block, block};
  });
  built.tree_paddr = tree.root.paddr;
  built.height = tree.height;
  // The count is the header block plus one block per tree node, matching the single-block
  // allocations made above.
  built.blocks = 1 + tree.nodes.size();

  auto block = image.block(built.paddr);
  put_object_header(block, built.paddr, xid, kObjPhysical | kTypeOmap, 0);
  host::store_le<std::uint32_t>(block, 0x20, flags);
  host::store_le<std::uint32_t>(block, 0x24, 0);  // snapshot count
  host::store_le<std::uint32_t>(block, 0x28, kObjPhysical | kTypeBtree);
  host::store_le<std::uint32_t>(block, 0x2c, kObjPhysical | kTypeBtree);
  host::store_le<std::uint64_t>(block, 0x30, built.tree_paddr);
  host::store_le<std::uint64_t>(block, 0x38, 0);  // snapshot tree
  seal_object(block);
  return built;
}

}  // namespace vandrel::fixture
