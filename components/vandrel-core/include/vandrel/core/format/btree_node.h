#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vandrel/core/base/error.h"
#include "vandrel/core/format/object_header.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

// The tree information kept in the last 40 bytes of a root node.
struct BTreeInfo {
  std::uint32_t flags = 0;
  std::uint32_t node_size = 0;
  std::uint32_t key_size = 0;
  std::uint32_t value_size = 0;
  std::uint64_t key_count = 0;
  std::uint64_t node_count = 0;
};

// The key and value of one entry: views into the node that made them.
struct BTreeEntry {
  host::Bytes key;
  host::Bytes value;
};

// Entries `first` to `last` of a leaf, whose keys break the order of the
// entries around them: what they really hold is unknown, so the keys between
// entry `first` - 1 and entry `last` + 1 cannot be trusted.
struct UntrustedRun {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// One parsed B-tree node. It shares ownership of its block's bytes, so copies
// are cheap; `entry` hands out views into them, valid while any copy lives.
//
// `parse` checks the size (and the checksum when asked) and reads the header;
// the entry count and the table of contents are checked entry by entry in
// `entry`, so a node with a damaged table still yields its sound entries.
class BTreeNode {
 public:
  static constexpr std::size_t kMinSize = 96;
  static constexpr std::size_t kDataStart = 0x38;
  static constexpr std::size_t kInfoSize = 40;
  static constexpr std::uint16_t kFlagRoot = 0x1;
  static constexpr std::uint16_t kFlagLeaf = 0x2;
  static constexpr std::uint16_t kFlagFixedKv = 0x4;
  // Child pointers of index nodes in fixed-size trees.
  static constexpr std::size_t kChildPointerSize = 8;

  [[nodiscard]] static ApfsResult<BTreeNode> parse(host::Buffer bytes, std::uint64_t block_number,
                                                   bool verify_checksum);
  // The same over bytes shared with others (a cached page), which are never
  // changed while the node lives.
  [[nodiscard]] static ApfsResult<BTreeNode> parse(std::shared_ptr<const host::Buffer> bytes,
                                                   std::uint64_t block_number, bool verify_checksum);

  // The key and value of entry `index`, laid out by `info`, the tree
  // information of the tree's root.
  [[nodiscard]] ApfsResult<BTreeEntry> entry(std::uint32_t index, const BTreeInfo& info) const;

  [[nodiscard]] const ObjectHeader& header() const { return header_; }
  // The block number given to `parse`: the physical address for loaded nodes.
  [[nodiscard]] std::uint64_t address() const { return address_; }
  [[nodiscard]] std::uint32_t key_count() const { return key_count_; }
  [[nodiscard]] std::uint16_t flags() const { return flags_; }
  [[nodiscard]] std::uint16_t level() const { return level_; }
  [[nodiscard]] bool is_root() const { return (flags_ & kFlagRoot) != 0; }
  [[nodiscard]] bool is_leaf() const { return (flags_ & kFlagLeaf) != 0 || level_ == 0; }
  [[nodiscard]] bool is_fixed_kv() const { return (flags_ & kFlagFixedKv) != 0; }
  // Present on root nodes only.
  [[nodiscard]] const std::optional<BTreeInfo>& info() const { return info_; }
  [[nodiscard]] host::Bytes bytes() const { return *bytes_; }
  // The stretches of a file-system leaf whose keys are out of order, in entry
  // order; set by check_fs_key_order, empty for every other node.
  [[nodiscard]] std::span<const UntrustedRun> untrusted_runs() const {
    return untrusted_ ? std::span<const UntrustedRun>(*untrusted_) : std::span<const UntrustedRun>();
  }
  // The run that entry `index` lies in, if any.
  [[nodiscard]] const UntrustedRun* untrusted_run_of(std::uint32_t index) const;

 private:
  friend ApfsResult<void> check_fs_key_order(BTreeNode& node);
  BTreeNode() = default;

  std::shared_ptr<const host::Buffer> bytes_;
  std::uint64_t address_ = 0;
  ObjectHeader header_;
  std::uint32_t key_count_ = 0;
  std::uint16_t flags_ = 0;
  std::uint16_t level_ = 0;
  std::uint16_t toc_offset_ = 0;
  std::uint16_t toc_length_ = 0;
  std::optional<BTreeInfo> info_;
  std::shared_ptr<const std::vector<UntrustedRun>> untrusted_;  // null when there are none
};

// The trees whose nodes the engine loads, by the subtype their nodes carry.
enum class TreeKind : std::uint32_t {
  object_map = 0x0b,
  file_system = 0x0e,
  snapshot_metadata = 0x10,
  file_extent = 0x1f,
};

// Checks that a loaded node is the one asked for before anything in it is
// used: object id `oid`, a B-tree node (root or not) of the `tree` kind, and
// written no later than transaction `max_xid`. A block of another tree, or an
// older or newer object left at the address, keeps a valid checksum of its own;
// read as the node asked for, it would give wrong records with no error.
[[nodiscard]] ApfsResult<void> check_node_identity(const BTreeNode& node, std::uint64_t oid, TreeKind tree,
                                                   std::uint64_t max_xid);

// Checks that the entries of a file-system tree node (variable-size keys)
// ascend by object id and record type. A damaged key offset that points at
// another key otherwise steers searches past records that are there.
// An index node out of order is an error: its keys route every search below
// it. A leaf keeps its sound entries: the keys that every longest ascending
// sequence of its keys takes are trusted (the fewest keys that explain the
// disorder are not), and the rest are marked as untrusted runs, which the
// walks refuse to search where the records sought may lie. Unreadable entries
// and keys too short to order are left to the reads that meet them.
[[nodiscard]] ApfsResult<void> check_fs_key_order(BTreeNode& node);

// "B-tree node at block 0x… has keys out of order at entries … to …".
[[nodiscard]] std::string describe_untrusted_run(const BTreeNode& node, const UntrustedRun& run);

}  // namespace vandrel::core
