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
namespace {

constexpr std::uint32_t kFsTreeInfoFlags = kBtreeKvNonaligned;
constexpr std::uint64_t kIncompatCaseInsensitive = 0x1;
constexpr std::uint64_t kIncompatNormalizationInsensitive = 0x8;
constexpr std::uint64_t kFeatureHardlinkMapRecords = 0x2;
constexpr std::uint64_t kFsUnencrypted = 0x1;
constexpr std::uint64_t kFsOneKey = 0x8;
constexpr std::uint64_t kIncompatSealed = 0x20;
constexpr std::uint32_t kTypeFextTree = 0x1f;

}  // namespace

std::array<std::uint8_t, 16> volume_uuid(std::uint64_t seed, std::uint32_t index) {
  return make_uuid(seed * 1000 + 100 + index);
}

std::expected<BuiltVolume, std::string> build_volume(Image& image, const VolumeSpec& spec,
                                                     const VolumeContext& context) {
  const bool case_insensitive = !spec.case_sensitive;
  const std::uint64_t xid = context.xid;
  const std::uint64_t base_time = 1700000000ULL * 1000000000ULL + context.seed * 86400ULL * 1000000000ULL + 123456789ULL;
  const std::uint64_t first_allocated = image.allocated_end();
  auto made = make_volume_records(image, spec, context.index, base_time);
  if (!made) return std::unexpected(made.error());
  std::vector<Record>& records = made->records;
  BuiltVolume built;
  built.manifest = std::move(made->manifest);

  // File-system tree: virtual nodes, found through the volume object map.
  std::vector<OmapMapping> mappings;
  const TreeShape fs_shape{false, 0, 0, kFsTreeInfoFlags, kObjVirtual, kTypeFsTree, context.fs_fanout};
  const BuiltTree fs_tree = build_btree(image, fs_shape, records, xid, [&] {
    const NodePlace place{(*context.next_virtual_oid)++, image.allocate(1)};
    mappings.push_back({place.oid, xid, place.paddr});
    return place;
  });
  records.clear();
  built.fs_tree_height = fs_tree.height;

  auto physical_place = [&image] {
    const std::uint64_t block = image.allocate(1);
    return NodePlace{block, block};
  };
  const TreeShape extent_shape{false, 0, 0, kBtreePhysical | kBtreeKvNonaligned, kObjPhysical, kTypeExtentRefTree,
                               context.fs_fanout};
  const BuiltTree extent_tree = build_btree(image, extent_shape, made->extent_refs, xid, physical_place);
  const TreeShape snap_shape{false, 0, 0, kBtreePhysical | kBtreeKvNonaligned, kObjPhysical, kTypeSnapMetaTree, 0};
  const BuiltTree snap_tree = build_btree(image, snap_shape, {}, xid, physical_place);
  std::uint64_t fext_tree_paddr = 0;
  if (spec.sealed) {
    std::sort(made->sealed_extents.begin(), made->sealed_extents.end(), [](const Record& a, const Record& b) {
      const auto ka = std::pair{host::load_le<std::uint64_t>(a.key, 0), host::load_le<std::uint64_t>(a.key, 8)};
      const auto kb = std::pair{host::load_le<std::uint64_t>(b.key, 0), host::load_le<std::uint64_t>(b.key, 8)};
      return ka < kb;
    });
    const TreeShape fext_shape{true, 16, 16, kBtreePhysical, kObjPhysical, kTypeFextTree, context.fs_fanout};
    fext_tree_paddr = build_btree(image, fext_shape, made->sealed_extents, xid, physical_place).root.paddr;
  }
  // An encrypted volume's file-system tree nodes are stored encrypted, each
  // block's 512-byte units numbered from its address times 8; the object map
  // stays in the clear.
  if (!spec.key.empty()) {
    for (const NodePlace& node : fs_tree.nodes) {
      auto block = image.block(node.paddr);
      if (auto ok = xts_encrypt(spec.key, node.paddr * (kBlockSize / 512), reinterpret_cast<char*>(block.data()),
                                block.size());
          !ok)
        return std::unexpected(ok.error());
    }
  }

  const BuiltOmap omap = build_omap(image, std::move(mappings), xid, 0, context.omap_fanout);
  built.omap_height = omap.height;

  built.superblock_paddr = image.allocate(1);
  const std::uint64_t alloc_count = image.allocated_end() - first_allocated - 1;
  auto sb = image.block(built.superblock_paddr);
  put_object_header(sb, context.oid, xid, kObjVirtual | kTypeFs, 0);
  host::store_le<std::uint32_t>(sb, 0x20, 0x42535041);  // "APSB"
  host::store_le<std::uint32_t>(sb, 0x24, context.index);
  host::store_le<std::uint64_t>(sb, 0x28, kFeatureHardlinkMapRecords);
  host::store_le<std::uint64_t>(sb, 0x30, 0);
  host::store_le<std::uint64_t>(sb, 0x38,
                                (case_insensitive ? kIncompatCaseInsensitive : kIncompatNormalizationInsensitive) |
                                    (spec.sealed ? kIncompatSealed : 0));
  host::store_le<std::uint64_t>(sb, 0x40, base_time);  // unmount time
  host::store_le<std::uint64_t>(sb, 0x48, 0);          // reserve blocks
  host::store_le<std::uint64_t>(sb, 0x50, 0);          // quota blocks
  host::store_le<std::uint64_t>(sb, 0x58, alloc_count);
  host::store_le<std::uint16_t>(sb, 0x60, 5);  // meta crypto state: major version
  host::store_le<std::uint32_t>(sb, 0x74, kObjVirtual | kTypeBtree);
  host::store_le<std::uint32_t>(sb, 0x78, kObjPhysical | kTypeBtree);
  host::store_le<std::uint32_t>(sb, 0x7c, kObjPhysical | kTypeBtree);
  host::store_le<std::uint64_t>(sb, 0x80, omap.paddr);
  host::store_le<std::uint64_t>(sb, 0x88, fs_tree.root.oid);
  host::store_le<std::uint64_t>(sb, 0x90, extent_tree.root.paddr);
  host::store_le<std::uint64_t>(sb, 0x98, snap_tree.root.paddr);
  host::store_le<std::uint64_t>(sb, 0xb0, made->next_oid);
  host::store_le<std::uint64_t>(sb, 0xb8, made->num_files);
  host::store_le<std::uint64_t>(sb, 0xc0, made->num_directories);
  host::store_le<std::uint64_t>(sb, 0xc8, made->num_symlinks);
  host::store_le<std::uint64_t>(sb, 0xd0, made->num_other);
  host::store_le<std::uint64_t>(sb, 0xd8, 0);            // snapshots
  host::store_le<std::uint64_t>(sb, 0xe0, alloc_count);  // blocks ever allocated
  const auto uuid = volume_uuid(context.seed, context.index);
  std::copy(reinterpret_cast<const std::byte*>(uuid.data()), reinterpret_cast<const std::byte*>(uuid.data()) + 16,
            sb.begin() + 0xf0);
  host::store_le<std::uint64_t>(sb, 0x100, base_time);  // last modified
  host::store_le<std::uint64_t>(sb, 0x108, spec.key.empty() ? kFsUnencrypted : (spec.one_key ? kFsOneKey : 0));
  const std::string formatted_by = "apfs-fixture 1";
  std::copy(reinterpret_cast<const std::byte*>(formatted_by.data()),
            reinterpret_cast<const std::byte*>(formatted_by.data()) + formatted_by.size(), sb.begin() + 0x110);
  host::store_le<std::uint64_t>(sb, 0x130, base_time);
  host::store_le<std::uint64_t>(sb, 0x138, xid);
  const std::string name = spec.name.substr(0, 255);
  std::copy(reinterpret_cast<const std::byte*>(name.data()), reinterpret_cast<const std::byte*>(name.data()) + name.size(),
            sb.begin() + 0x2c0);
  host::store_le<std::uint32_t>(sb, 0x3c0, 3);  // next document id
  host::store_le<std::uint16_t>(sb, 0x3c4, spec.role);
  host::store_le<std::uint64_t>(sb, 0x408, fext_tree_paddr);
  seal_object(sb);
  return built;
}

}  // namespace vandrel::fixture
