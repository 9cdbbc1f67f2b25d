/*
 * Builds volume objects over a container's shared reader and object maps. open_volume checks the
 * index and passes the container's reader, object map, block size, transaction id and the volume's
 * key to ApfsVolume::open. That call loads the volume's own object map first. snapshot_view makes
 * a second volume over the same reader, maps and key, reading at the snapshot's transaction id. It
 * uses the given superblock, or the current one when none is given. Each volume sets up its tree
 * before its file-data reader, which is built from the tree.
 */
#include "vandrel/core/volume/volume.h"

#include <algorithm>

#include "vandrel/core/volume/container.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::core {

ApfsResult<std::shared_ptr<ApfsVolume>> ApfsContainer::open_volume(std::size_t index) const {
  // An index past the volume list is reported as a missing volume named by that index, and nothing
  // is read.
  if (index >= volumes_.size()) return std::unexpected(ApfsError::volume_not_found(fmt::format("index {}", index)));
  const ContainerVolume& volume = volumes_[index];
  return ApfsVolume::open(reader_, omap_, superblock_.block_size, superblock_.xid(), volume.superblock,
                          find_volume_key(volume.superblock.uuid));
}

ApfsVolume::ApfsVolume(block::SharedReader reader, std::shared_ptr<Omap> container_omap, std::shared_ptr<Omap> omap,
                       std::uint64_t block_size, std::uint64_t xid, ApfsSuperblock superblock,
                       std::optional<VolumeCryptoKey> key, std::optional<SnapshotMark> snapshot)
    : container_omap_(std::move(container_omap)),
      snapshot_(std::move(snapshot)),
      tree_(std::move(reader), std::move(omap), block_size, xid, std::move(superblock), std::move(key)),
      data_(tree_) {}

ApfsResult<std::shared_ptr<ApfsVolume>> ApfsVolume::open(block::SharedReader reader,
                                                         std::shared_ptr<Omap> container_omap, std::uint64_t block_size,
                                                         std::uint64_t xid, ApfsSuperblock superblock,
                                                         std::optional<VolumeCryptoKey> key) {
  // The volume's own object map is loaded from the superblock's omap_oid. A failure here means no
  // volume is made.
  std::shared_ptr<Omap> omap = VANDREL_TRY(Omap::open(reader, block_size, superblock.omap_oid));
  return std::shared_ptr<ApfsVolume>(new ApfsVolume(std::move(reader), std::move(container_omap), std::move(omap),
                                                    block_size, xid, std::move(superblock), std::move(key),
                                                    std::nullopt));
}

std::shared_ptr<ApfsVolume> ApfsVolume::snapshot_view(SnapshotMark mark,
                                                      std::optional<ApfsSuperblock> superblock) const {
  // The xid is taken out first because the same call moves mark, and the order in which C++
  // evaluates arguments is unspecified.
  const std::uint64_t xid = mark.xid;
  return std::shared_ptr<ApfsVolume>(new ApfsVolume(tree_.reader_, container_omap_, tree_.omap_, tree_.block_size_, xid,
                                                    superblock ? *std::move(superblock) : tree_.superblock_, tree_.key_,
                                                    std::move(mark)));
}

}  // namespace vandrel::core
