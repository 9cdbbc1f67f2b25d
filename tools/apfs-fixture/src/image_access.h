#pragma once

// Block-level access to a copy of a written container, for the damage kinds
// of `mutate`: read and rewrite blocks, find the newest checkpoint, look ids
// up in object maps and walk volume 0's file-system tree. Every walk is
// bounded in depth and visits a node once.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vandrel/host/bytes.h"
#include "vandrel/host/unique_fd.h"

namespace vandrel::fixture {

template <typename T>
using Result = std::expected<T, std::string>;

// The copy being damaged. The input file is only ever read.
class Target {
 public:
  // Copies `in` to `out`, keeping runs of zeros as holes.
  static Result<Target> copy(const std::string& in, const std::string& out);

  [[nodiscard]] std::uint64_t size() const { return size_; }
  [[nodiscard]] Result<host::Buffer> read(std::uint64_t block) const;
  [[nodiscard]] Result<void> write(std::uint64_t block, const host::Buffer& bytes);
  [[nodiscard]] Result<void> truncate(std::uint64_t length);

 private:
  Target(host::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  host::UniqueFd fd_;
  std::uint64_t size_;
};

// One B-tree node as read from the copy.
struct Node {
  std::uint64_t paddr = 0;
  host::Buffer bytes;

  struct Slot {
    std::size_t key, key_length, value, value_length;
  };

  [[nodiscard]] std::uint16_t flags() const { return host::load_le<std::uint16_t>(bytes, 0x20); }
  [[nodiscard]] bool leaf() const { return (flags() & 2) != 0 || host::load_le<std::uint16_t>(bytes, 0x22) == 0; }
  [[nodiscard]] bool fixed() const { return (flags() & 4) != 0; }
  [[nodiscard]] std::uint32_t count() const { return host::load_le<std::uint32_t>(bytes, 0x24); }
  [[nodiscard]] std::size_t value_end() const { return bytes.size() - ((flags() & 1) ? 40 : 0); }
  // Where entry i's key and value lie, checked against the block.
  [[nodiscard]] Result<Slot> slot(std::uint32_t i, std::size_t fixed_value_length) const;
  // Record type of a file-system tree key (0 for a key too short to hold one).
  [[nodiscard]] std::uint8_t record_type(const Slot& slot) const;
};

class ContainerAccess {
 public:
  explicit ContainerAccess(Target& target) : target_(target) {}

  struct Volume {
    std::uint64_t omap = 0;
    std::uint64_t root_oid = 0;
    std::uint64_t xid = 0;
  };

  [[nodiscard]] Result<Node> node(std::uint64_t paddr) const;
  // Newest superblock copy of the checkpoint ring whose checksum holds: (address, bytes).
  [[nodiscard]] Result<std::pair<std::uint64_t, host::Buffer>> newest_superblock() const;
  // The leaf entry of the newest version of `oid` up to `xid` in the map whose
  // omap_phys_t is at `omap_paddr`: the leaf node and where the entry lies in it.
  [[nodiscard]] Result<std::pair<Node, Node::Slot>> omap_entry(std::uint64_t omap_paddr, std::uint64_t oid,
                                                               std::uint64_t xid) const;
  // Address of that newest version.
  [[nodiscard]] Result<std::uint64_t> lookup(std::uint64_t omap_paddr, std::uint64_t oid, std::uint64_t xid) const;
  [[nodiscard]] Result<Volume> first_volume() const;
  // The superblock of volume `index` at the newest checkpoint: (address, bytes).
  [[nodiscard]] Result<std::pair<std::uint64_t, host::Buffer>> volume_superblock(std::size_t index) const;
  [[nodiscard]] Result<Node> fs_node(const Volume& volume, std::uint64_t oid) const;
  // The nodes from the root down the first entry of each index node to a leaf.
  [[nodiscard]] Result<std::vector<Node>> first_path(const Volume& volume) const;
  // The same down the last entry of each index node.
  [[nodiscard]] Result<std::vector<Node>> last_path(const Volume& volume) const;
  // Volume 0's superblock: (address, bytes).
  [[nodiscard]] Result<std::pair<std::uint64_t, host::Buffer>> first_volume_superblock() const;
  // An all-zero block of the checkpoint data area, free for a new object.
  [[nodiscard]] Result<std::uint64_t> free_data_area_block() const;
  // Offers the leaf entries of the tree in key order to `visit` until it
  // returns true; that node is then resealed and written. False when no
  // entry was taken.
  [[nodiscard]] Result<bool> change_first_leaf_entry(const Volume& volume,
                                                     const std::function<bool(Node&, const Node::Slot&)>& visit);
  // Reseals a changed node and writes it back.
  [[nodiscard]] Result<void> rewrite(Node& node);

  Target& target() { return target_; }

 private:
  [[nodiscard]] Result<std::vector<Node>> path_along(const Volume& volume, bool last) const;

  Target& target_;
};

}  // namespace vandrel::fixture
