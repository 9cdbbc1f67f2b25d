/*
 * Holds one snapshot metadata record in the form `parse` builds from a tree entry's key and value.
 */
#pragma once

#include <cstdint>
#include <string>

#include "vandrel/core/base/error.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

// A snapshot metadata record (type 1), keyed by the snapshot's xid.
struct SnapshotMetaRecord {
  static constexpr std::size_t kValueMinSize = 50;
  // A single bit within `flags`, so test it with a mask rather than comparing `flags` to it.
  static constexpr std::uint32_t kFlagDataless = 0x1;

  std::uint64_t xid = 0;
  std::uint64_t extentref_tree_oid = 0;
  std::uint64_t sblock_oid = 0;
  std::uint64_t create_time = 0;
  std::uint64_t change_time = 0;
  std::uint32_t flags = 0;
  std::string name;

  [[nodiscard]] static ApfsResult<SnapshotMetaRecord> parse(host::Bytes key, host::Bytes value);
};

}  // namespace vandrel::core
