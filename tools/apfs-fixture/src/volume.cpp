/*
 * Builds one volume in the image. The spec's entries become file-system records, stored as a
 * B-tree of virtual nodes that the volume's object map resolves. Physical trees hold the extent
 * references, the snapshot metadata and, on sealed volumes, the file extents. Each snapshot gets
 * its own file-system and extent trees at an older transaction, plus a physical superblock copy.
 * On an encrypted volume the file-system nodes are encrypted in place before the object map and
 * the live superblock are allocated last.
 */
#include "volume.h"

#include <fmt/format.h>

#include <algorithm>

#include "btree.h"
#include "fs_records.h"
#include "object.h"
#include "omap.h"
#include "uuid.h"
#include "volume_records.h"

namespace vandrel::fixture {
// The make_uuid seed mixes the image seed with the volume index, so volumes of one image get
// different UUIDs while the index stays below 900; for example, seed 2 and index 1 give 2101.
std::array<std::uint8_t, 16> volume_uuid(std::uint64_t seed, std::uint32_t index) {
  return make_uuid(seed * 1000 + 100 + index);
}

namespace {

constexpr std::uint32_t kFsTreeInfoFlags = kBtreeKvNonaligned;
constexpr std::uint64_t kIncompatCaseInsensitive = 0x1;
constexpr std::uint64_t kIncompatNormalizationInsensitive = 0x8;
constexpr std::uint64_t kFeatureHardlinkMapRecords = 0x2;
constexpr std::uint64_t kFsUnencrypted = 0x1;
constexpr std::uint64_t kFsOneKey = 0x8;
constexpr std::uint64_t kIncompatSealed = 0x20;
constexpr std::uint32_t kTypeFextTree = 0x1f;

// Record type codes sit in the top four bits of a key's first eight bytes, shifted by 60 in
// snapshot_records.
constexpr std::uint8_t kRecordSnapMetadata = 1;
constexpr std::uint8_t kRecordSnapName = 11;
// Every snapshot name record shares this id, so name records differ only by name.
constexpr std::uint64_t kSnapNameOid = 0x0fffffffffffffffULL;
constexpr std::uint32_t kSnapMetaDataless = 0x1;

// What differs between the live superblock and a snapshot's copy of it.
struct SuperblockFields {
  std::uint64_t oid = 0;
  std::uint64_t xid = 0;
  std::uint32_t storage = kObjVirtual;
  // This pointer is dereferenced without a check, so it must point at records that outlive the
  // call; it is not owned.
  const VolumeRecords* made = nullptr;  // the counts and the next object id
  std::uint64_t omap = 0;
  std::uint64_t root_oid = 0;
  std::uint64_t extent_tree = 0;
  std::uint64_t snap_tree = 0;
  std::uint64_t fext_tree = 0;
  std::uint64_t alloc_count = 0;
  std::uint64_t num_snapshots = 0;
  std::string name;
};

void write_volume_superblock(host::MutableBytes sb, const VolumeSpec& spec, const VolumeContext& context,
                             const SuperblockFields& f, std::uint64_t base_time) {
  // Fields are stored at fixed byte offsets, and any byte not written keeps what the block already
  // held.
  const bool case_insensitive = !spec.case_sensitive;
  put_object_header(sb, f.oid, f.xid, f.storage | kTypeFs, 0);
  host::store_le<std::uint32_t>(sb, 0x20, 0x42535041);  // "APSB"
  host::store_le<std::uint32_t>(sb, 0x24, context.index);
  host::store_le<std::uint64_t>(sb, 0x28, kFeatureHardlinkMapRecords);
  host::store_le<std::uint64_t>(sb, 0x30, 0);
  // A case-insensitive volume sets only the case-insensitive bit and a case-sensitive one sets the
  // normalization-insensitive bit instead; a sealed volume adds its own bit to either.
  host::store_le<std::uint64_t>(sb, 0x38,
                                (case_insensitive ? kIncompatCaseInsensitive : kIncompatNormalizationInsensitive) |
                                    (spec.sealed ? kIncompatSealed : 0));
  host::store_le<std::uint64_t>(sb, 0x40, base_time);  // unmount time
  host::store_le<std::uint64_t>(sb, 0x48, 0);          // reserve blocks
  host::store_le<std::uint64_t>(sb, 0x50, 0);          // quota blocks
  // The same count is stored again at 0xe0.
  host::store_le<std::uint64_t>(sb, 0x58, f.alloc_count);
  host::store_le<std::uint16_t>(sb, 0x60, 5);  // meta crypto state: major version
  host::store_le<std::uint32_t>(sb, 0x74, kObjVirtual | kTypeBtree);
  host::store_le<std::uint32_t>(sb, 0x78, kObjPhysical | kTypeBtree);
  host::store_le<std::uint32_t>(sb, 0x7c, kObjPhysical | kTypeBtree);
  host::store_le<std::uint64_t>(sb, 0x80, f.omap);
  host::store_le<std::uint64_t>(sb, 0x88, f.root_oid);
  host::store_le<std::uint64_t>(sb, 0x90, f.extent_tree);
  host::store_le<std::uint64_t>(sb, 0x98, f.snap_tree);
  host::store_le<std::uint64_t>(sb, 0xb0, f.made->next_oid);
  host::store_le<std::uint64_t>(sb, 0xb8, f.made->num_files);
  host::store_le<std::uint64_t>(sb, 0xc0, f.made->num_directories);
  host::store_le<std::uint64_t>(sb, 0xc8, f.made->num_symlinks);
  host::store_le<std::uint64_t>(sb, 0xd0, f.made->num_other);
  host::store_le<std::uint64_t>(sb, 0xd8, f.num_snapshots);
  host::store_le<std::uint64_t>(sb, 0xe0, f.alloc_count);  // blocks ever allocated
  const auto uuid = volume_uuid(context.seed, context.index);
  std::copy(reinterpret_cast<const std::byte*>(uuid.data()), reinterpret_cast<const std::byte*>(uuid.data()) + 16,
            sb.begin() + 0xf0);
  host::store_le<std::uint64_t>(sb, 0x100, base_time);  // last modified
  // With no key the volume is marked unencrypted. With a key, one_key selects the one-key flag,
  // and otherwise no crypto flag is set.
  host::store_le<std::uint64_t>(sb, 0x108, spec.key.empty() ? kFsUnencrypted : (spec.one_key ? kFsOneKey : 0));
  const std::string formatted_by = "apfs-fixture 1";
  std::copy(reinterpret_cast<const std::byte*>(formatted_by.data()),
            reinterpret_cast<const std::byte*>(formatted_by.data()) + formatted_by.size(), sb.begin() + 0x110);
  host::store_le<std::uint64_t>(sb, 0x130, base_time);
  host::store_le<std::uint64_t>(sb, 0x138, f.xid);
  // Cutting the name to 255 bytes keeps it inside the 256 bytes before the field at 0x3c0, with at
  // least one byte left after it.
  const std::string name = f.name.substr(0, 255);
  std::copy(reinterpret_cast<const std::byte*>(name.data()),
            reinterpret_cast<const std::byte*>(name.data()) + name.size(), sb.begin() + 0x2c0);
  host::store_le<std::uint32_t>(sb, 0x3c0, 3);  // next document id
  host::store_le<std::uint16_t>(sb, 0x3c4, spec.role);
  host::store_le<std::uint64_t>(sb, 0x408, f.fext_tree);
  seal_object(sb);
}

// A snapshot metadata record (keyed by the snapshot's transaction) and its
// name record.
std::pair<Record, Record> snapshot_records(const SnapshotSpec& snapshot, std::uint64_t xid, std::uint64_t extent_tree,
                                           std::uint64_t superblock, std::uint64_t create_time,
                                           std::uint64_t change_time) {
  // The terminating zero is part of the stored name and its length, so "s1" is stored as 3 bytes.
  const std::string name = snapshot.name + '\0';
  // The value holds 50 bytes of fixed fields followed by the name; the key is the transaction
  // alone.
  Record meta{host::Buffer(8), host::Buffer(50 + name.size())};
  // The transaction must fit in the low 60 bits, or it would overlap the type code.
  host::store_le<std::uint64_t>(meta.key, 0, xid | (std::uint64_t{kRecordSnapMetadata} << 60));
  host::store_le<std::uint64_t>(meta.value, 0x00, extent_tree);
  host::store_le<std::uint64_t>(meta.value, 0x08, superblock);
  host::store_le<std::uint64_t>(meta.value, 0x10, create_time);
  host::store_le<std::uint64_t>(meta.value, 0x18, change_time);
  host::store_le<std::uint64_t>(meta.value, 0x20, 0);  // inum
  host::store_le<std::uint32_t>(meta.value, 0x28, kObjPhysical | kTypeBtree);
  host::store_le<std::uint32_t>(meta.value, 0x2c, snapshot.dataless ? kSnapMetaDataless : 0);
  host::store_le<std::uint16_t>(meta.value, 0x30, static_cast<std::uint16_t>(name.size()));
  std::copy(reinterpret_cast<const std::byte*>(name.data()),
            reinterpret_cast<const std::byte*>(name.data()) + name.size(), meta.value.begin() + 50);
  // The name key is the shared id and type, a 2-byte length, then the name bytes. Its value is the
  // transaction, which is also the metadata record's key.
  Record by_name{host::Buffer(10 + name.size()), host::Buffer(8)};
  host::store_le<std::uint64_t>(by_name.key, 0, kSnapNameOid | (std::uint64_t{kRecordSnapName} << 60));
  host::store_le<std::uint16_t>(by_name.key, 8, static_cast<std::uint16_t>(name.size()));
  std::copy(reinterpret_cast<const std::byte*>(name.data()),
            reinterpret_cast<const std::byte*>(name.data()) + name.size(), by_name.key.begin() + 10);
  host::store_le<std::uint64_t>(by_name.value, 0, xid);
  return {std::move(meta), std::move(by_name)};
}

}  // namespace

std::expected<BuiltVolume, std::string> build_volume(Image& image, const VolumeSpec& spec,
                                                     const VolumeContext& context) {
  const std::uint64_t xid = context.xid;
  // A sealed volume with snapshots is refused before anything is allocated.
  if (spec.sealed && !spec.snapshots.empty())
    return std::unexpected(fmt::format("volume \"{}\": snapshots of a sealed volume are not written", spec.name));
  // Snapshot i takes transaction i + 1, so the live transaction must exceed the snapshot count;
  // for example, transaction 3 allows at most two snapshots.
  if (spec.snapshots.size() >= xid)
    return std::unexpected(fmt::format("volume \"{}\": {} snapshots need the live tree at a later transaction than {}",
                                       spec.name, spec.snapshots.size(), xid));
  // Times are in nanoseconds and depend only on the seed, one day per seed step. Seed 0 gives
  // 1700000000123456789, so each image built from the same seed is reproducible.
  const std::uint64_t base_time =
      1700000000ULL * 1000000000ULL + context.seed * 86400ULL * 1000000000ULL + 123456789ULL;
  // This is recorded before any volume block is allocated; the live superblock's allocation count
  // is measured from here.
  const std::uint64_t first_allocated = image.allocated_end();
  auto made = make_volume_records(image, spec, spec.entries, context.index, base_time);
  if (!made) return std::unexpected(made.error());
  std::vector<Record>& records = made->records;
  BuiltVolume built;
  built.manifest = std::move(made->manifest);

  // File-system trees: virtual nodes, found through the volume object map.
  std::vector<OmapMapping> mappings;
  std::vector<NodePlace> encrypted_nodes;
  // File-system nodes are virtual and hold keys and values of varying sizes.
  const TreeShape fs_shape{false, 0, 0, kFsTreeInfoFlags, kObjVirtual, kTypeFsTree, context.fs_fanout};
  // The callback runs once per node. It takes the next id from the counter shared through the
  // context and a fresh block, then records the mapping at this tree's transaction. Every node,
  // including those of snapshot trees, is kept for the encryption pass.
  const auto build_fs_tree = [&](const std::vector<Record>& tree_records, std::uint64_t tree_xid) {
    const BuiltTree tree = build_btree(image, fs_shape, tree_records, tree_xid, [&] {
      const NodePlace place{(*context.next_virtual_oid)++, image.allocate(1)};
      mappings.push_back({place.oid, tree_xid, place.paddr});
      return place;
    });
    encrypted_nodes.insert(encrypted_nodes.end(), tree.nodes.begin(), tree.nodes.end());
    return tree;
  };
  // The records are not read again after the tree is built, so the vector is emptied.
  const BuiltTree fs_tree = build_fs_tree(records, xid);
  records.clear();
  built.fs_tree_height = fs_tree.height;

  // A physical node's object id is its own block address.
  auto physical_place = [&image] {
    const std::uint64_t block = image.allocate(1);
    return NodePlace{block, block};
  };
  const TreeShape extent_shape{
      false, 0, 0, kBtreePhysical | kBtreeKvNonaligned, kObjPhysical, kTypeExtentRefTree, context.fs_fanout};
  const BuiltTree extent_tree = build_btree(image, extent_shape, made->extent_refs, xid, physical_place);

  // Each snapshot's tree at its own older transaction. Its root takes the
  // live root's object id, as a volume's root keeps one id across versions,
  // so a view at that transaction finds it even without the snapshot's
  // superblock.
  struct BuiltSnapshot {
    std::uint64_t xid = 0;
    std::uint64_t superblock = 0;
    std::uint64_t extent_tree = 0;
    VolumeRecords made;
  };
  std::vector<BuiltSnapshot> snapshots;
  std::vector<Record> snap_meta;
  std::vector<Record> snap_names;
  // Snapshots are built in spec order, so their transactions and metadata keys rise with the
  // index.
  for (std::size_t i = 0; i < spec.snapshots.size(); ++i) {
    const SnapshotSpec& snapshot = spec.snapshots[i];
    BuiltSnapshot one;
    one.xid = i + 1;
    auto snapshot_made = make_volume_records(image, spec, snapshot.entries, context.index, base_time);
    if (!snapshot_made)
      return std::unexpected(fmt::format("snapshot \"{}\": {}", snapshot.name, snapshot_made.error()));
    one.made = std::move(*snapshot_made);
    const BuiltTree tree = build_fs_tree(one.made.records, one.xid);
    one.made.records.clear();
    // The snapshot root's id at offset 8 is replaced with the live root's id and the block is
    // resealed. Its object-map entry at the snapshot's transaction is renamed to match, so that id
    // resolves at both transactions. The id first drawn for this root is then left unmapped.
    auto root = image.block(tree.root.paddr);
    host::store_le<std::uint64_t>(root, 0x08, fs_tree.root.oid);
    seal_object(root);
    for (OmapMapping& mapping : mappings)
      if (mapping.oid == tree.root.oid && mapping.xid == one.xid) mapping.oid = fs_tree.root.oid;
    // Only the extent tree's root address is kept, for the metadata record and the snapshot
    // superblock.
    one.extent_tree = build_btree(image, extent_shape, one.made.extent_refs, one.xid, physical_place).root.paddr;
    // The snapshot superblock's block is reserved now, so the metadata record can point at it. It
    // is written only after the object map exists.
    one.superblock = image.allocate(1);
    // Unless the spec gives times, snapshot i is dated (i + 1) × 3600000000123 ns after base_time,
    // and changed 1000 ns after that. For the first snapshot that is base_time + 3600000000123.
    const std::uint64_t default_time = base_time + (i + 1) * 3'600'000'000'123ULL;
    auto [meta, by_name] = snapshot_records(snapshot, one.xid, one.extent_tree, one.superblock,
                                            snapshot.create_time_ns.value_or(default_time),
                                            snapshot.change_time_ns.value_or(default_time + 1'000));
    snap_meta.push_back(std::move(meta));
    snap_names.push_back(std::move(by_name));
    // The entries are moved out of one.made here, before one itself is moved into the list.
    built.manifest.snapshots.push_back(
        ManifestSnapshot{.name = snapshot.name, .xid = one.xid, .entries = std::move(one.made.manifest.entries)});
    snapshots.push_back(std::move(one));
  }
  // Metadata records come first (their keys hold the transaction), then the
  // name records in name order.
  std::sort(snap_names.begin(), snap_names.end(), [](const Record& a, const Record& b) {
    return std::lexicographical_compare(a.key.begin() + 10, a.key.end(), b.key.begin() + 10, b.key.end());
  });
  // Metadata records are already in transaction order from the loop, and their type code 1 sorts
  // below the name records' 11, so appending gives a sorted record list.
  snap_meta.insert(snap_meta.end(), std::make_move_iterator(snap_names.begin()),
                   std::make_move_iterator(snap_names.end()));
  const TreeShape snap_shape{
      false, 0, 0, kBtreePhysical | kBtreeKvNonaligned, kObjPhysical, kTypeSnapMetaTree, context.fs_fanout};
  const BuiltTree snap_tree = build_btree(image, snap_shape, snap_meta, xid, physical_place);

  // Zero is the address written when the volume is not sealed.
  std::uint64_t fext_tree_paddr = 0;
  if (spec.sealed) {
    // The sealed extents are ordered by the two 64-bit fields at the start of each key, the first
    // field deciding.
    std::sort(made->sealed_extents.begin(), made->sealed_extents.end(), [](const Record& a, const Record& b) {
      const auto ka = std::pair{host::load_le<std::uint64_t>(a.key, 0), host::load_le<std::uint64_t>(a.key, 8)};
      const auto kb = std::pair{host::load_le<std::uint64_t>(b.key, 0), host::load_le<std::uint64_t>(b.key, 8)};
      return ka < kb;
    });
    // The shape gives fixed 16-byte keys and 16-byte values.
    const TreeShape fext_shape{true, 16, 16, kBtreePhysical, kObjPhysical, kTypeFextTree, context.fs_fanout};
    fext_tree_paddr = build_btree(image, fext_shape, made->sealed_extents, xid, physical_place).root.paddr;
  }
  // An encrypted volume's file-system tree nodes are stored encrypted, each
  // block's 512-byte units numbered from its address times 8; the object map
  // stays in the clear.
  if (!spec.key.empty()) {
    // This pass runs after every file-system tree is written and after the snapshot roots are
    // resealed. The bytes encrypted are therefore final, and the physical trees and object map are
    // left untouched.
    for (const NodePlace& node : encrypted_nodes) {
      auto block = image.block(node.paddr);
      // The starting unit number is the block address times the 512-byte units per block. The
      // first failure aborts the build and returns its message.
      if (auto ok = xts_encrypt(spec.key, node.paddr * (kBlockSize / 512), reinterpret_cast<char*>(block.data()),
                                block.size());
          !ok)
        return std::unexpected(ok.error());
    }
  }

  // The map is built from the mappings of the live and the snapshot trees, each at its own
  // transaction.
  const BuiltOmap omap = build_omap(image, std::move(mappings), xid, 0, context.omap_fanout);
  built.omap_height = omap.height;

  built.superblock_paddr = image.allocate(1);
  // The count runs from the first volume block through the superblock, less one. If
  // first_allocated is 100 and the end is 150 after the superblock, the count is 49.
  const std::uint64_t alloc_count = image.allocated_end() - first_allocated - 1;
  write_volume_superblock(image.block(built.superblock_paddr), spec, context,
                          SuperblockFields{.oid = context.oid,
                                           .xid = xid,
                                           .storage = kObjVirtual,
                                           .made = &*made,
                                           .omap = omap.paddr,
                                           .root_oid = fs_tree.root.oid,
                                           .extent_tree = extent_tree.root.paddr,
                                           .snap_tree = snap_tree.root.paddr,
                                           .fext_tree = fext_tree_paddr,
                                           .alloc_count = alloc_count,
                                           .num_snapshots = spec.snapshots.size(),
                                           .name = spec.name},
                          base_time);
  // Snapshot superblocks are physical objects whose id is their own address. They share the live
  // object map and root id and carry their own records and extent tree. They have no snapshot or
  // file-extent tree and a snapshot count of zero.
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    const BuiltSnapshot& one = snapshots[i];
    // An empty volume_name falls back to the volume's own name.
    const std::string& name = spec.snapshots[i].volume_name;
    write_volume_superblock(image.block(one.superblock), spec, context,
                            SuperblockFields{.oid = one.superblock,
                                             .xid = one.xid,
                                             .storage = kObjPhysical,
                                             .made = &one.made,
                                             .omap = omap.paddr,
                                             .root_oid = fs_tree.root.oid,
                                             .extent_tree = one.extent_tree,
                                             .snap_tree = 0,
                                             .fext_tree = 0,
                                             .alloc_count = alloc_count,
                                             .num_snapshots = 0,
                                             .name = name.empty() ? spec.name : name},
                            base_time);
  }
  return built;
}

}  // namespace vandrel::fixture
