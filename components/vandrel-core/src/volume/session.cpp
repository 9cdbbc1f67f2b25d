/*
 * Opens a disk image or device as an APFS container and keeps what was found on the way. open
 * reads the source's partition map and picks a partition. It narrows the reader to that partition
 * unless the partition already spans the whole source, then opens the container on it. The session
 * holds the container, the whole-source reader, the map and the chosen index. summary reports
 * these without reading the medium again, apart from what the container's own summary and
 * checkpoints read.
 */
#include "vandrel/core/volume/session.h"

#include <algorithm>

#include "vandrel/block/open_source.h"
#include "vandrel/block/sub_range.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"

namespace vandrel::core {
namespace {

// With no index, gives the first APFS partition. With an index, it prefers an APFS partition with
// that index and falls back to any partition with that index. It gives null when nothing matches.
const block::PartitionEntry* choose_partition(const block::PartitionMap& map, std::optional<std::uint32_t> index) {
  const auto& parts = map.partitions;
  const auto first = [&](auto predicate) -> const block::PartitionEntry* {
    const auto found = std::find_if(parts.begin(), parts.end(), predicate);
    return found == parts.end() ? nullptr : &*found;
  };
  if (!index) return first([](const block::PartitionEntry& p) { return p.is_apfs; });
  if (const auto* apfs = first([&](const block::PartitionEntry& p) { return p.index == *index && p.is_apfs; }))
    return apfs;
  return first([&](const block::PartitionEntry& p) { return p.index == *index; });
}

}  // namespace

ApfsResult<std::shared_ptr<ApfsSession>> ApfsSession::open(const std::filesystem::path& path,
                                                           std::optional<std::uint32_t> partition_index) {
  block::SharedReader reader = VANDREL_TRY(block::open_source(path));
  block::PartitionMap map = VANDREL_TRY(block::detect_partitions(reader));
  const block::PartitionEntry* entry = choose_partition(map, partition_index);
  if (entry == nullptr) return std::unexpected(ApfsError(block::BlockError::no_apfs_found()));
  block::SharedReader partition = reader;
  // A partition that starts at byte 0 and has the source's full size is read through the source's
  // own reader, with no sub-range wrapper.
  if (entry->offset_bytes != 0 || entry->size_bytes != reader->size())
    partition = VANDREL_TRY(block::SubRangeReader::create(reader, entry->offset_bytes, entry->size_bytes));
  // If the container fails to open, the error returns and this session is dropped, so no
  // half-filled session ever leaves open.
  std::shared_ptr<ApfsSession> session(new ApfsSession());
  session->container_ = VANDREL_TRY(ApfsContainer::open(std::move(partition)));
  session->path_ = path;
  session->partition_index_ = entry->index;
  session->partition_map_ = std::move(map);
  // The whole-source reader is kept here, and summary asks it for the source kind.
  session->reader_ = std::move(reader);
  return session;
}

OpenedSourceSummary ApfsSession::summary() const {
  return OpenedSourceSummary{.source_path = host::to_valid_utf8(path_.native()),
                             .source_kind = std::string(reader_->source_kind()),
                             .partition_map = partition_map_,
                             .selected_partition_index = partition_index_,
                             .container = container_->summary(),
                             .checkpoints = container_->checkpoints()};
}

}  // namespace vandrel::core
