#include "vandrel/core/volume/container.h"

#include <algorithm>
#include <mutex>

#include "format/checkpoints_internal.h"
#include "vandrel/core/format/checksum.h"
#include "vandrel/core/base/time_text.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

constexpr std::uint64_t kFirstRead = 4096;

// Block 0 at its recorded size. The size is checked before any second read,
// so a damaged field can neither ask for a huge buffer nor a short block.
ApfsResult<host::Buffer> read_block_zero(const block::BlockReader& reader) {
  host::Buffer first = VANDREL_TRY(reader.read_vec(0, std::min(reader.size(), kFirstRead)));
  if (first.size() < NxSuperblock::kMinSize || host::as_chars(host::Bytes(first).subspan(0x20, 4)) != "NXSB")
    return corrupt("Block 0 does not contain an APFS Container Superblock (NXSB)");
  const auto block_size = host::load_le<std::uint32_t>(first, 0x24);
  if (!is_valid_block_size(block_size)) return corrupt("Invalid APFS block size: {}", block_size);
  if (first.size() < block_size) return VANDREL_TRY(reader.read_vec(0, block_size));
  first.resize(block_size);
  return first;
}

// Damage found in a block that was read, as against a block that could not
// be read at all.
bool is_damage(const ApfsError& error) {
  return error.kind == ApfsErrorKind::checksum_mismatch || error.kind == ApfsErrorKind::invalid_structure ||
         error.kind == ApfsErrorKind::object_not_found;
}

}  // namespace

ApfsResult<std::shared_ptr<ApfsContainer>> ApfsContainer::open(block::SharedReader reader) {
  const host::Buffer zero = VANDREL_TRY(read_block_zero(*reader));
  const std::uint64_t block_size = zero.size();
  const bool zero_valid = block_checksum_valid(zero);
  const NxSuperblock block_zero = VANDREL_TRY(NxSuperblock::parse(zero, 0));
  CheckpointChoice choice = VANDREL_TRY(choose_checkpoint(*reader, block_zero, zero_valid, block_size));

  // A source shorter than the newest checkpoint says has lost blocks that
  // checkpoint needs; an older checkpoint would show a past state instead.
  const NxSuperblock& newest = choice.candidates.front();
  const std::uint64_t recorded = host::saturating_mul(newest.block_count, block_size);
  if (recorded > reader->size())
    return corrupt("the source holds {} bytes, but the container records {} blocks of {} bytes: it is cut short",
                   reader->size(), newest.block_count, block_size);

  std::shared_ptr<ApfsContainer> container(new ApfsContainer());
  // A checkpoint whose object map is damaged (torn while it was written, or
  // hit later) still leaves the older ones intact: take the newest that opens,
  // and fail with the newest copy's error only when none does. Only damage
  // found in a block that was read counts; a block that cannot be read ends
  // the open, as it may be what the newest state needs.
  std::optional<ApfsError> newest_error;
  for (NxSuperblock& candidate : choice.candidates) {
    auto omap = Omap::open(reader, block_size, candidate.omap_oid);
    if (omap) {
      container->omap_ = *std::move(omap);
      container->superblock_ = std::move(candidate);
      break;
    }
    if (!is_damage(omap.error())) return std::unexpected(std::move(omap).error());
    if (!newest_error) newest_error = omap.error();
    container->skipped_.push_back(
        CheckpointFailure{.block_paddr = candidate.paddr, .xid = candidate.xid(), .error = omap.error()});
  }
  if (!container->omap_) return std::unexpected(*std::move(newest_error));
  mark_latest(choice.checkpoints, container->superblock_);
  container->checkpoints_ = std::move(choice.checkpoints);
  container->reader_ = std::move(reader);
  container->free_block_count_ = find_free_block_count(*container->reader_, container->superblock_);
  for (const std::uint64_t oid : container->superblock_.volume_oids) {
    auto superblock = container->read_volume_superblock(oid);
    if (superblock) container->volumes_.push_back(ContainerVolume{.oid = oid, .superblock = *std::move(superblock)});
  }
  return container;
}

ApfsResult<ApfsSuperblock> ApfsContainer::read_volume_superblock(std::uint64_t oid) const {
  const std::uint64_t paddr = VANDREL_TRY(omap_->lookup(oid, superblock_.xid()));
  const host::Buffer block = VANDREL_TRY(read_metadata_block(*reader_, paddr, omap_->block_size()));
  VANDREL_TRY_VOID(verify_block_checksum(paddr, block));
  return ApfsSuperblock::parse(block);
}

ContainerSummary ApfsContainer::summary() const {
  const std::shared_lock lock(keys_mutex_);
  const std::uint64_t block_size = superblock_.block_size;
  ContainerSummary summary{
      .uuid = uuid_text(superblock_.uuid),
      .block_size = superblock_.block_size,
      .block_count = superblock_.block_count,
      .total_bytes = host::saturating_mul(superblock_.block_count, block_size),
      .free_bytes = std::nullopt,
      .used_bytes = std::nullopt,
      .latest_xid = superblock_.xid(),
      .checkpoint_count = checkpoints_.size(),
      .has_keylocker = static_cast<std::int64_t>(superblock_.keylocker_start) > 0 && superblock_.keylocker_count != 0,
      .source_kind = std::string(reader_->source_kind()),
      .volumes = {},
  };
  if (free_block_count_) {
    summary.free_bytes = host::saturating_mul(*free_block_count_, block_size);
    summary.used_bytes = host::saturating_sub(summary.total_bytes, *summary.free_bytes);
  }
  for (std::size_t index = 0; index < volumes_.size(); ++index) {
    const ApfsSuperblock& sb = volumes_[index].superblock;
    summary.volumes.push_back(VolumeSummary{
        .index = index,
        .oid = volumes_[index].oid,
        .name = sb.name,
        .uuid = uuid_text(sb.uuid),
        .role = std::string(role_label(sb.role)),
        .is_encrypted = !sb.is_unencrypted(),
        .is_unlocked = sb.is_unencrypted() || keys_.contains(sb.uuid),
        .is_case_insensitive = sb.is_case_insensitive(),
        .is_sealed = sb.is_sealed(),
        .used_bytes = host::saturating_mul(sb.alloc_count, block_size),
        .quota_bytes = host::saturating_mul(sb.quota_block_count, block_size),
        .reserve_bytes = host::saturating_mul(sb.reserve_block_count, block_size),
        .num_files = sb.num_files,
        .num_directories = sb.num_directories,
        .num_symlinks = sb.num_symlinks,
        .num_snapshots = sb.num_snapshots,
        .formatted_by = sb.formatted_by,
        .last_mod_iso = ns_to_iso(sb.last_mod_time),
    });
  }
  return summary;
}

void ApfsContainer::store_volume_key(const Uuid& volume_uuid, VolumeCryptoKey key) {
  const std::unique_lock lock(keys_mutex_);
  keys_.insert_or_assign(volume_uuid, std::move(key));
}

std::optional<VolumeCryptoKey> ApfsContainer::find_volume_key(const Uuid& volume_uuid) const {
  const std::shared_lock lock(keys_mutex_);
  const auto found = keys_.find(volume_uuid);
  if (found == keys_.end()) return std::nullopt;
  return found->second;
}

}  // namespace vandrel::core
