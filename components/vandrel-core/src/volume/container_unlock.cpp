#include <optional>

#include "vandrel/core/crypto/keybag.h"
#include "vandrel/core/format/checksum.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

// Reads a keybag of `count` blocks from `start`: at most kMaxKeybagBlocks of
// them, and never a range that is empty, starts at block 0 or below, wraps,
// or runs past the end of the source.
ApfsResult<host::Buffer> read_keybag(const block::BlockReader& reader, std::uint64_t start, std::uint64_t count,
                                     std::uint64_t block_size) {
  if (static_cast<std::int64_t>(start) <= 0 || count == 0) return std::unexpected(ApfsError::decryption_failed());
  const std::uint64_t length = std::min(count, kMaxKeybagBlocks) * block_size;
  const auto offset = host::checked_mul(start, block_size);
  if (!offset || *offset > reader.size() || length > reader.size() - *offset)
    return std::unexpected(ApfsError::decryption_failed());
  return VANDREL_TRY(reader.read_vec(*offset, length));
}

std::string tag_list(const std::vector<KeybagEntry>& entries) {
  std::string out = "[";
  for (const KeybagEntry& entry : entries) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("({}, {})", entry.tag, entry.key_data.size());
  }
  return out + "]";
}

// Accepts a key when the volume's file-system root node decrypts with it to a
// block that passes its checksum. The node is read once, on the first call.
class RootNodeCheck {
 public:
  RootNodeCheck(const ApfsContainer& container, const ApfsSuperblock& superblock)
      : container_(container), superblock_(superblock) {}

  ApfsResult<bool> operator()(const VolumeCryptoKey& key) {
    if (!stored_) VANDREL_TRY_VOID(read_root());
    // A root node stored in the clear cannot tell keys apart; the unwrap's
    // integrity check has already vouched for the passphrase.
    if (block_checksum_valid(*stored_)) return true;
    host::Buffer copy = *stored_;
    const std::uint64_t block_size = container_.superblock().block_size;
    VANDREL_TRY_VOID(key.decrypt_units(host::saturating_mul(paddr_, block_size / kXtsDataUnitSize), copy));
    return block_checksum_valid(copy);
  }

 private:
  ApfsResult<void> read_root() {
    const std::uint64_t block_size = container_.superblock().block_size;
    const auto omap = VANDREL_TRY(Omap::open(container_.reader(), block_size, superblock_.omap_oid));
    paddr_ = VANDREL_TRY(omap->lookup(superblock_.root_tree_oid, container_.superblock().xid()));
    stored_ = VANDREL_TRY(read_metadata_block(*container_.reader(), paddr_, block_size));
    return {};
  }

  const ApfsContainer& container_;
  const ApfsSuperblock& superblock_;
  std::uint64_t paddr_ = 0;
  std::optional<host::Buffer> stored_;
};

}  // namespace

ApfsResult<void> ApfsContainer::unlock_volume(std::size_t index, host::Bytes passphrase) {
  if (index >= volumes_.size()) return std::unexpected(ApfsError::volume_not_found(fmt::format("index {}", index)));
  const ApfsSuperblock& volume = volumes_[index].superblock;
  if (volume.is_unencrypted()) return {};
  const std::uint64_t block_size = superblock_.block_size;

  const host::Buffer container_bag =
      VANDREL_TRY(read_keybag(*reader_, superblock_.keylocker_start, superblock_.keylocker_count, block_size));
  const auto container_entries =
      VANDREL_TRY(decrypt_and_parse_keybag(superblock_.uuid, superblock_.keylocker_start, block_size, container_bag));

  const KeybagEntry* range = nullptr;
  for (const KeybagEntry& entry : container_entries) {
    if (entry.uuid == volume.uuid && entry.tag == kKeybagTagUnlockRecords && entry.key_data.size() >= 16) {
      range = &entry;
      break;
    }
  }
  if (range == nullptr)
    return corrupt("No volume keybag range in container keybag ({} entries, tags: {})", container_entries.size(),
                   tag_list(container_entries));
  const auto volume_start = host::load_le<std::uint64_t>(range->key_data, 0);
  const auto volume_count = host::load_le<std::uint64_t>(range->key_data, 8);
  const host::Buffer volume_bag = VANDREL_TRY(read_keybag(*reader_, volume_start, volume_count, block_size));
  const auto volume_entries = VANDREL_TRY(decrypt_and_parse_keybag(volume.uuid, volume_start, block_size, volume_bag));

  RootNodeCheck check(*this, volume);
  VolumeCryptoKey key =
      VANDREL_TRY(unlock_volume_key(volume.uuid, container_entries, volume_entries, passphrase,
                                    [&check](const VolumeCryptoKey& candidate) { return check(candidate); }));
  store_volume_key(volume.uuid, std::move(key));
  return {};
}

}  // namespace vandrel::core
