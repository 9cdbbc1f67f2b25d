/*
 * Assembles a complete container image. Block 0 is reserved, then a checkpoint descriptor area and
 * a data area are allocated, and persistent objects start at block 1024. Each volume is built
 * first, all at one data transaction, sharing a counter for virtual object ids. Then come the
 * container object map of volume superblocks, the keybags and the space-manager layout. Each
 * checkpoint then gets its own ephemeral reaper, space manager and two empty free queues, a
 * checkpoint map listing them, and a superblock. Block 0 finally receives a copy of the last
 * superblock.
 */
#include "container.h"

#include <fmt/format.h>

#include <algorithm>

#include "btree.h"
#include "keybag.h"
#include "object.h"
#include "omap.h"
#include "spaceman.h"
#include "uuid.h"
#include "volume.h"

namespace vandrel::fixture {
namespace {

// Ephemeral object ids, the same in every checkpoint. Virtual volume ids continue from
// `kFirstVolumeOid`.
constexpr std::uint64_t kSpacemanOid = 1024;
constexpr std::uint64_t kReaperOid = 1025;
constexpr std::uint64_t kIpFreeQueueOid = 1026;
constexpr std::uint64_t kMainFreeQueueOid = 1027;
constexpr std::uint64_t kFirstVolumeOid = 1028;
// Reaper, space manager and two free queues: the data-area blocks each checkpoint uses, in that
// order.
constexpr std::uint32_t kEphemeralPerCheckpoint = 4;
constexpr std::uint64_t kIncompatVersion2 = 0x2;
constexpr std::uint64_t kFirstPersistentBlock = 1024;

// Bases are block addresses from `Image::allocate`; sizes are in blocks.
struct Areas {
  std::uint64_t desc_base = 0;
  std::uint32_t desc_blocks = 0;
  std::uint64_t data_base = 0;
  std::uint32_t data_blocks = 0;
};

void write_reaper(host::MutableBytes block, std::uint64_t xid) {
  put_object_header(block, kReaperOid, xid, kObjEphemeral | kTypeReaper, 0);
  host::store_le<std::uint64_t>(block, 0x20, 1);     // next reap id
  host::store_le<std::uint32_t>(block, 0x40, 1);     // flags: state buffer valid
  host::store_le<std::uint32_t>(block, 0x6c, 3984);  // state buffer size
  seal_object(block);
}

// With no records, `build_btree` writes only a root, so `place` is asked once and returns the
// given id and address.
void write_free_queue(Image& image, std::uint64_t paddr, std::uint64_t oid, std::uint64_t xid) {
  const TreeShape shape{true, 16, 8, kBtreeEphemeral | kBtreeAllowGhosts, kObjEphemeral, kTypeSpacemanFreeQueue, 0};
  build_btree(image, shape, {}, xid, [&] { return NodePlace{oid, paddr}; });
}

// The uuid is derived from `spec.seed * 1000`, the same value `build_container` passes to
// `build_keybags`.
void write_nx_superblock(host::MutableBytes block, const ContainerSpec& spec, const Areas& areas,
                         const SpacemanLayout& space, std::uint64_t omap_paddr, std::uint32_t checkpoint,
                         std::uint32_t max_volumes, std::uint64_t next_oid, std::uint64_t data_xid,
                         const KeylockerRange& keylocker) {
  // Checkpoint 1 shares the data transaction. Example: `data_xid` 4 with 3 checkpoints gives 4, 5,
  // 6, and the next-xid field becomes 7.
  const std::uint64_t xid = data_xid - 1 + checkpoint;
  put_object_header(block, 1, xid, kObjEphemeral | kTypeNxSuperblock, 0);
  host::store_le<std::uint32_t>(block, 0x20, 0x4253584e);  // "NXSB"
  host::store_le<std::uint32_t>(block, 0x24, kBlockSize);
  host::store_le<std::uint64_t>(block, 0x28, space.block_count);
  host::store_le<std::uint64_t>(block, 0x40, kIncompatVersion2);
  const auto uuid = make_uuid(spec.seed * 1000);
  std::copy(reinterpret_cast<const std::byte*>(uuid.data()), reinterpret_cast<const std::byte*>(uuid.data()) + 16,
            block.begin() + 0x48);
  host::store_le<std::uint64_t>(block, 0x58, next_oid);
  host::store_le<std::uint64_t>(block, 0x60, xid + 1);
  host::store_le<std::uint32_t>(block, 0x68, areas.desc_blocks);
  host::store_le<std::uint32_t>(block, 0x6c, areas.data_blocks);
  host::store_le<std::uint64_t>(block, 0x70, areas.desc_base);
  host::store_le<std::uint64_t>(block, 0x78, areas.data_base);
  // Each area's next index wraps at the area's size; the first index and length describe this
  // checkpoint's slice. Example: checkpoint 4 with 8 descriptor blocks has first index 6, length 2
  // and next index 0.
  host::store_le<std::uint32_t>(block, 0x80, (2 * checkpoint) % areas.desc_blocks);
  host::store_le<std::uint32_t>(block, 0x84, (kEphemeralPerCheckpoint * checkpoint) % areas.data_blocks);
  host::store_le<std::uint32_t>(block, 0x88, 2 * (checkpoint - 1));
  host::store_le<std::uint32_t>(block, 0x8c, 2);
  host::store_le<std::uint32_t>(block, 0x90, kEphemeralPerCheckpoint * (checkpoint - 1));
  host::store_le<std::uint32_t>(block, 0x94, kEphemeralPerCheckpoint);
  host::store_le<std::uint64_t>(block, 0x98, kSpacemanOid);
  host::store_le<std::uint64_t>(block, 0xa0, omap_paddr);
  host::store_le<std::uint64_t>(block, 0xa8, kReaperOid);
  host::store_le<std::uint32_t>(block, 0xb4, max_volumes);
  // Volume ids are stored in spec order, matching the ids given to `build_volume`.
  for (std::size_t i = 0; i < spec.volumes.size(); ++i)
    host::store_le<std::uint64_t>(block, 0xb8 + 8 * i, kFirstVolumeOid + i);
  host::store_le<std::uint64_t>(block, 0x510, keylocker.start);
  host::store_le<std::uint64_t>(block, 0x518, keylocker.count);
  // Ephemeral info: minimum block count 8, at most 4 structures per volume, version 1.
  host::store_le<std::uint64_t>(block, 0x520, (8ULL << 32) | (4ULL << 16) | 1);
  seal_object(block);
}

}  // namespace

// Object order matters: volumes before the object map that points at their superblocks, and space
// layout before checkpoints, since every space-manager copy is written from it.
std::expected<BuiltContainer, std::string> build_container(const ContainerSpec& spec) {
  if (spec.volumes.empty() || spec.volumes.size() > 100)
    return std::unexpected(std::string("a container holds 1 to 100 volumes"));
  if (spec.checkpoints < 1 || spec.checkpoints > 64) return std::unexpected(std::string("checkpoints must be 1 to 64"));
  BuiltContainer built;
  Image& image = built.image;
  // Every persistent object of the live volumes is written in one transaction,
  // after the transactions that the volumes' snapshots were taken in; the
  // checkpoints follow it.
  std::uint64_t data_xid = 1;
  // Example: volumes with 0 and 3 snapshots give `data_xid` 4.
  for (const VolumeSpec& volume : spec.volumes)
    data_xid = std::max<std::uint64_t>(data_xid, volume.snapshots.size() + 1);

  // `allocate` is assumed to hand out blocks sequentially from 0 on first call, so block 0 is
  // taken before the areas.
  image.allocate(1);  // block 0
  Areas areas;
  // Each checkpoint needs 2 descriptor blocks and 4 data blocks. Example: 20 checkpoints give
  // areas of 40 and 80 blocks, while 3 checkpoints keep the minimums 8 and 32.
  areas.desc_blocks = std::max<std::uint32_t>(8, 2 * spec.checkpoints);
  areas.desc_base = image.allocate(areas.desc_blocks);
  areas.data_blocks = std::max<std::uint32_t>(32, kEphemeralPerCheckpoint * spec.checkpoints);
  areas.data_base = image.allocate(areas.data_blocks);

  // Object ids below 1024 are reserved, and a physical object's id is its
  // address: start persistent objects at block 1024.
  image.skip_to(kFirstPersistentBlock);
  std::vector<OmapMapping> volume_mappings;
  // Volumes advance this counter through `next_virtual_oid`; its final value becomes the
  // superblock's next object id.
  std::uint64_t next_virtual_oid = kFirstVolumeOid + spec.volumes.size();
  for (std::size_t i = 0; i < spec.volumes.size(); ++i) {
    VolumeContext context;
    context.index = static_cast<std::uint32_t>(i);
    context.oid = kFirstVolumeOid + i;
    context.xid = data_xid;
    context.seed = spec.seed;
    context.fs_fanout = spec.fs_fanout;
    context.omap_fanout = spec.omap_fanout;
    context.next_virtual_oid = &next_virtual_oid;
    auto volume = build_volume(image, spec.volumes[i], context);
    if (!volume) return std::unexpected(volume.error());
    // The object map entry maps the volume's virtual id at `data_xid` to its superblock address.
    volume_mappings.push_back({context.oid, data_xid, volume->superblock_paddr});
    built.max_fs_tree_height = std::max(built.max_fs_tree_height, volume->fs_tree_height);
    built.max_omap_height = std::max(built.max_omap_height, volume->omap_height);
    built.manifest.volumes.push_back(std::move(volume->manifest));
  }
  const BuiltOmap omap = build_omap(image, std::move(volume_mappings), data_xid, kOmapManuallyManaged, 0);
  const auto keylocker = build_keybags(image, spec, make_uuid(spec.seed * 1000));
  if (!keylocker) return std::unexpected(keylocker.error());

  // A container has one volume slot per 512 MiB (rounded up); one holding
  // several volumes is made large enough, with the rest left free.
  constexpr std::uint64_t kBlocksPerVolumeSlot = (512ULL << 20) / kBlockSize;
  // One block past `n - 1` full slots makes the rounded-up slot count reach `n`. Example: 3
  // volumes need `2 * slot + 1` blocks, giving 3 slots.
  const std::uint64_t least_blocks = (spec.volumes.size() - 1) * kBlocksPerVolumeSlot + 1;
  auto space = lay_out_spaceman(image, spec.free_blocks, least_blocks, data_xid);
  if (!space) return std::unexpected(space.error());
  built.free_blocks = space->free_count;

  const std::uint64_t slots = (space->block_count + kBlocksPerVolumeSlot - 1) / kBlocksPerVolumeSlot;
  // Clamped to 1 to 100, the same range the volume count was checked against.
  const auto max_volumes = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(slots, 1, 100));
  if (max_volumes < spec.volumes.size()) return std::unexpected(std::string("too few volume slots"));

  // Checkpoints 1..n: each a map block and a superblock in the descriptor
  // area, and its own copies of the ephemeral objects in the data area.
  for (std::uint32_t checkpoint = 1; checkpoint <= spec.checkpoints; ++checkpoint) {
    const std::uint64_t xid = data_xid - 1 + checkpoint;
    // Checkpoint c owns data blocks 4(c-1) to 4(c-1)+3, written in the order listed in `objects`.
    const std::uint64_t data = areas.data_base + kEphemeralPerCheckpoint * (checkpoint - 1);
    write_reaper(image.block(data), xid);
    write_spaceman(image.block(data + 1), *space, kSpacemanOid, xid, kIpFreeQueueOid, kMainFreeQueueOid);
    write_free_queue(image, data + 2, kIpFreeQueueOid, xid);
    write_free_queue(image, data + 3, kMainFreeQueueOid, xid);

    // Within each checkpoint's descriptor pair, the map comes first and the superblock follows at
    // `map_paddr + 1`.
    const std::uint64_t map_paddr = areas.desc_base + 2 * (checkpoint - 1);
    auto map = image.block(map_paddr);
    put_object_header(map, map_paddr, xid, kObjPhysical | kTypeCheckpointMap, 0);
    host::store_le<std::uint32_t>(map, 0x20, 1);  // last map of the checkpoint
    host::store_le<std::uint32_t>(map, 0x24, kEphemeralPerCheckpoint);
    // Entry j must describe the object written at `data + j` above, so this order matches the
    // writes.
    const struct {
      std::uint32_t type, subtype;
      std::uint64_t oid;
    } objects[] = {{kObjEphemeral | kTypeReaper, 0, kReaperOid},
                   {kObjEphemeral | kTypeSpaceman, 0, kSpacemanOid},
                   {kObjEphemeral | kTypeBtree, kTypeSpacemanFreeQueue, kIpFreeQueueOid},
                   {kObjEphemeral | kTypeBtree, kTypeSpacemanFreeQueue, kMainFreeQueueOid}};
    for (std::size_t j = 0; j < kEphemeralPerCheckpoint; ++j) {
      // 40-byte entries from offset 0x28: type, subtype, size, a zero field, object id and block
      // address.
      const std::size_t at = 0x28 + 40 * j;
      host::store_le<std::uint32_t>(map, at, objects[j].type);
      host::store_le<std::uint32_t>(map, at + 4, objects[j].subtype);
      host::store_le<std::uint32_t>(map, at + 8, kBlockSize);
      host::store_le<std::uint64_t>(map, at + 16, 0);
      host::store_le<std::uint64_t>(map, at + 24, objects[j].oid);
      host::store_le<std::uint64_t>(map, at + 32, data + j);
    }
    seal_object(map);
    write_nx_superblock(image.block(map_paddr + 1), spec, areas, *space, omap.paddr, checkpoint, max_volumes,
                        next_virtual_oid, data_xid, *keylocker);
  }
  // Block 0 holds a copy of the newest superblock.
  write_nx_superblock(image.block(0), spec, areas, *space, omap.paddr, spec.checkpoints, max_volumes, next_virtual_oid,
                      data_xid, *keylocker);
  // `built.image` is returned together with the manifest, tree heights and free block count
  // gathered above.
  return built;
}

}  // namespace vandrel::fixture
