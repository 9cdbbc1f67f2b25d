#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vandrel/block/block_reader.h"
#include "vandrel/block/partition_map.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/core/base/error.h"

namespace vandrel::core {

struct OpenedSourceSummary {
  std::string source_path;
  std::string source_kind;
  block::PartitionMap partition_map;
  std::uint32_t selected_partition_index = 0;
  ContainerSummary container;
  std::vector<CheckpointInfo> checkpoints;
};

// One opened source: its partition map, the chosen APFS partition and the
// container on it. The source is only ever read.
class ApfsSession {
 public:
  // Opens `path` as a source, finds its partitions and opens the container of
  // the partition with `partition_index` (preferring an APFS entry with it),
  // or of the first APFS partition when no index is given.
  [[nodiscard]] static ApfsResult<std::shared_ptr<ApfsSession>> open(
      const std::filesystem::path& path, std::optional<std::uint32_t> partition_index = std::nullopt);

  [[nodiscard]] OpenedSourceSummary summary() const;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const block::PartitionMap& partition_map() const { return partition_map_; }
  [[nodiscard]] std::uint32_t partition_index() const { return partition_index_; }
  [[nodiscard]] const block::SharedReader& reader() const { return reader_; }
  [[nodiscard]] const std::shared_ptr<ApfsContainer>& container() const { return container_; }

 private:
  ApfsSession() = default;

  std::filesystem::path path_;
  block::PartitionMap partition_map_;
  std::uint32_t partition_index_ = 0;
  block::SharedReader reader_;
  std::shared_ptr<ApfsContainer> container_;
};

}  // namespace vandrel::core
