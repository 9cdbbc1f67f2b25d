#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vandrel/block/block_reader.h"
#include "vandrel/core/format/apfs_superblock.h"
#include "vandrel/core/crypto/crypto.h"
#include "vandrel/core/base/error.h"
#include "vandrel/core/format/nx_superblock.h"
#include "vandrel/core/format/omap.h"

namespace vandrel::core {

class ApfsVolume;

// One container superblock copy the open found.
struct CheckpointInfo {
  std::uint64_t block_paddr = 0;
  std::uint64_t xid = 0;
  bool checksum_valid = false;
  std::uint64_t volume_count = 0;
  bool is_latest = false;

  friend bool operator==(const CheckpointInfo&, const CheckpointInfo&) = default;
};

// A valid superblock copy newer than the one in use that the open passed
// over, because its object map was read and found damaged (a block that
// cannot be read ends the open instead).
struct CheckpointFailure {
  std::uint64_t block_paddr = 0;
  std::uint64_t xid = 0;
  ApfsError error;
};

struct VolumeSummary {
  std::uint64_t index = 0;
  std::uint64_t oid = 0;
  std::string name;
  std::string uuid;
  std::string role;
  bool is_encrypted = false;
  bool is_unlocked = false;
  bool is_case_insensitive = false;
  bool is_sealed = false;
  std::uint64_t used_bytes = 0;
  std::uint64_t quota_bytes = 0;
  std::uint64_t reserve_bytes = 0;
  std::uint64_t num_files = 0;
  std::uint64_t num_directories = 0;
  std::uint64_t num_symlinks = 0;
  std::uint64_t num_snapshots = 0;
  std::string formatted_by;
  std::optional<std::string> last_mod_iso;
};

struct ContainerSummary {
  std::string uuid;
  std::uint32_t block_size = 0;
  std::uint64_t block_count = 0;
  std::uint64_t total_bytes = 0;
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::uint64_t> used_bytes;
  std::uint64_t latest_xid = 0;
  std::uint64_t checkpoint_count = 0;
  bool has_keylocker = false;
  std::string source_kind;
  std::vector<VolumeSummary> volumes;
};

// A volume of the container: its object id and its superblock as read at open.
struct ContainerVolume {
  std::uint64_t oid = 0;
  ApfsSuperblock superblock;
};

// An opened container: the newest valid checkpoint whose object map opens
// (a damaged newest checkpoint falls back to an older one; a source shorter
// than the newest checkpoint records, or a block it cannot read, is an
// error), that object map
// and its volumes, fixed once `open` returns; only the table of unlocked volume keys
// changes afterwards, under its own reader-writer lock. Shared by the session,
// command workers and drives.
class ApfsContainer {
 public:
  // Most blocks read from the checkpoint descriptor area, both when looking
  // for superblock copies and for the space manager.
  static constexpr std::uint32_t kMaxDescriptorBlocks = 4096;

  [[nodiscard]] static ApfsResult<std::shared_ptr<ApfsContainer>> open(block::SharedReader reader);

  [[nodiscard]] ContainerSummary summary() const;

  // A fresh view of the volume at `index` (its position in `volumes`).
  [[nodiscard]] ApfsResult<std::shared_ptr<ApfsVolume>> open_volume(std::size_t index) const;

  [[nodiscard]] const block::SharedReader& reader() const { return reader_; }
  [[nodiscard]] const NxSuperblock& superblock() const { return superblock_; }
  [[nodiscard]] const std::vector<CheckpointInfo>& checkpoints() const { return checkpoints_; }
  [[nodiscard]] const std::vector<ContainerVolume>& volumes() const { return volumes_; }
  [[nodiscard]] const std::shared_ptr<Omap>& omap() const { return omap_; }
  [[nodiscard]] std::optional<std::uint64_t> free_block_count() const { return free_block_count_; }
  // Newer copies passed over at open, newest first; empty on a sound container.
  [[nodiscard]] const std::vector<CheckpointFailure>& skipped_checkpoints() const { return skipped_; }

  // Reads the superblock of the volume with object id `oid` through the
  // container object map at the chosen transaction, checking its checksum.
  // The open keeps the volumes for which this succeeds.
  [[nodiscard]] ApfsResult<ApfsSuperblock> read_volume_superblock(std::uint64_t oid) const;

  // Unlocks the encrypted volume at `index` with its passphrase: reads the
  // container keybag and the volume's own, derives and unwraps the volume
  // key, and stores it only once the volume's root node decrypts with it and
  // passes its checksum. A volume that is not encrypted needs nothing. A
  // wrong passphrase is DecryptionFailed; a failure leaves the key table as
  // it was. The passphrase is only read, never copied.
  [[nodiscard]] ApfsResult<void> unlock_volume(std::size_t index, host::Bytes passphrase);

  // Stores (or replaces) the key of an unlocked volume.
  void store_volume_key(const Uuid& volume_uuid, VolumeCryptoKey key);
  // A copy of the stored key of a volume, if any.
  [[nodiscard]] std::optional<VolumeCryptoKey> find_volume_key(const Uuid& volume_uuid) const;

 private:
  ApfsContainer() = default;

  block::SharedReader reader_;
  NxSuperblock superblock_;
  std::vector<CheckpointInfo> checkpoints_;
  std::vector<CheckpointFailure> skipped_;
  std::vector<ContainerVolume> volumes_;
  std::shared_ptr<Omap> omap_;
  std::optional<std::uint64_t> free_block_count_;
  mutable std::shared_mutex keys_mutex_;
  std::map<Uuid, VolumeCryptoKey> keys_;
};

}  // namespace vandrel::core
