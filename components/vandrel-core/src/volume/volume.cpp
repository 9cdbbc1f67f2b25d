#include "vandrel/core/volume/volume.h"

#include <algorithm>

#include "vandrel/core/volume/container.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::core {

ApfsResult<std::shared_ptr<ApfsVolume>> ApfsContainer::open_volume(std::size_t index) const {
  if (index >= volumes_.size()) return std::unexpected(ApfsError::volume_not_found(fmt::format("index {}", index)));
  const ContainerVolume& volume = volumes_[index];
  return ApfsVolume::open(reader_, omap_, superblock_.block_size, superblock_.xid(), volume.superblock,
                          find_volume_key(volume.superblock.uuid));
}

ApfsResult<std::shared_ptr<ApfsVolume>> ApfsVolume::open(block::SharedReader reader,
                                                         std::shared_ptr<Omap> container_omap,
                                                         std::uint64_t block_size, std::uint64_t xid,
                                                         ApfsSuperblock superblock,
                                                         std::optional<VolumeCryptoKey> key) {
  std::shared_ptr<Omap> omap = VANDREL_TRY(Omap::open(reader, block_size, superblock.omap_oid));
  std::shared_ptr<ApfsVolume> view(new ApfsVolume());
  view->key_ = std::move(key);
  view->root_tree_oid_ = superblock.root_tree_oid;
  view->superblock_ = std::move(superblock);
  view->reader_ = std::move(reader);
  view->container_omap_ = std::move(container_omap);
  view->omap_ = std::move(omap);
  view->block_size_ = block_size;
  view->xid_ = xid;
  return view;
}

std::shared_ptr<ApfsVolume> ApfsVolume::snapshot_view(SnapshotMark mark,
                                                      std::optional<ApfsSuperblock> superblock) const {
  std::shared_ptr<ApfsVolume> view(new ApfsVolume());
  view->key_ = key_;
  view->superblock_ = superblock ? *std::move(superblock) : superblock_;
  view->root_tree_oid_ = view->superblock_.root_tree_oid;
  view->xid_ = mark.xid;
  view->snapshot_ = std::move(mark);
  view->reader_ = reader_;
  view->container_omap_ = container_omap_;
  view->omap_ = omap_;
  view->block_size_ = block_size_;
  return view;
}

}  // namespace vandrel::core
