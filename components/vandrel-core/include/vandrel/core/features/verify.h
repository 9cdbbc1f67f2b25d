#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vandrel/core/volume/container.h"

namespace vandrel::core {

struct IntegrityCheckItem {
  std::string scope;
  std::string status;  // "pass", "warn", "fail" or "locked"
  std::uint64_t blocks_checked = 0;
  std::uint64_t blocks_failed = 0;
  std::string message;

  friend bool operator==(const IntegrityCheckItem&, const IntegrityCheckItem&) = default;
};

struct IntegrityReport {
  bool healthy = false;  // exactly when total_blocks_failed is 0
  std::string container_uuid;
  std::uint64_t latest_xid = 0;
  std::uint64_t total_blocks_checked = 0;
  std::uint64_t total_blocks_failed = 0;
  std::vector<IntegrityCheckItem> checks;
};

// Checks the metadata of an opened container block by block: the checkpoint
// superblock copies (and any newer copy the open had to pass over), the
// container object map, every volume slot of the superblock in use (a volume
// lost at open is a failure), and each volume's object map and file-system
// tree. File data is not read. Never fails: every problem is a check item.
[[nodiscard]] IntegrityReport verify_container(const ApfsContainer& container);

}  // namespace vandrel::core
