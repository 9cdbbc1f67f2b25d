#include "mutate.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "vandrel/core/format/checksum.h"

#include "image.h"
#include "image_access.h"
#include "object.h"
#include "vandrel/host/bytes.h"

namespace vandrel::fixture {
namespace {

using host::load_le;
using host::store_le;

Result<void> break_newest_checkpoint(ContainerAccess& container) {
  auto newest = container.newest_superblock();
  if (!newest) return std::unexpected(newest.error());
  auto& [paddr, block] = *newest;
  block[0] ^= std::byte{0xff};
  if (auto ok = container.target().write(paddr, block); !ok) return ok;
  // Block 0 becomes a copy of the checkpoint before, as if the newest one
  // was torn while it was written; readers must fall back to that one.
  auto older = container.newest_superblock();
  if (!older) return std::unexpected(std::string("no older checkpoint to fall back to"));
  return container.target().write(0, older->second);
}

Result<void> bad_block_size(ContainerAccess& container) {
  auto block0 = container.target().read(0);
  if (!block0) return std::unexpected(block0.error());
  store_le<std::uint32_t>(*block0, 0x24, 6000);
  seal_object(*block0);
  return container.target().write(0, *block0);
}

Result<void> btree_cycle(ContainerAccess& container) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  auto path = container.first_path(*volume);
  if (!path) return std::unexpected(path.error());
  if (path->size() < 2) return std::unexpected(std::string("the file-system tree has one node; nothing to loop"));
  // The lowest index node on the path gets a child that is the root.
  Node& node = (*path)[path->size() - 2];
  auto s = node.slot(node.count() - 1, 0);
  if (!s) return std::unexpected(s.error());
  store_le<std::uint64_t>(node.bytes, s->value, volume->root_oid);
  return container.rewrite(node);
}

Result<void> shared_subtree(ContainerAccess& container) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  auto path = container.first_path(*volume);
  if (!path) return std::unexpected(path.error());
  if (path->size() < 3)
    return std::unexpected(std::string("the file-system tree is too shallow; write the deep profile"));
  // Every index entry along the path names the path's own next node, so the
  // subtree below is reached through (entries per node)^(levels) paths.
  for (std::size_t level = 0; level + 1 < path->size(); ++level) {
    Node& node = (*path)[level];
    auto first = node.slot(0, 0);
    if (!first) return std::unexpected(first.error());
    const std::uint64_t child = load_le<std::uint64_t>(node.bytes, first->value);
    for (std::uint32_t i = 1; i < node.count(); ++i) {
      auto s = node.slot(i, 0);
      if (!s) return std::unexpected(s.error());
      store_le<std::uint64_t>(node.bytes, s->value, child);
    }
    if (auto ok = container.rewrite(node); !ok) return ok;
  }
  return {};
}

Result<void> change_leaf(ContainerAccess& container, const std::function<bool(Node&, const Node::Slot&)>& visit,
                         const char* what) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  auto changed = container.change_first_leaf_entry(*volume, visit);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::unexpected(fmt::format("volume 0 has no {}", what));
  return {};
}

// Flips the stored checksum of one block, so it fails verification while
// every other byte stays as written.
Result<void> break_checksum(ContainerAccess& container, std::uint64_t paddr) {
  auto block = container.target().read(paddr);
  if (!block) return std::unexpected(block.error());
  (*block)[0] ^= std::byte{0xff};
  return container.target().write(paddr, *block);
}

// An older superblock copy than the one in use fails its checksum: the ring's
// oldest valid copy, or block 0 when the ring holds a single checkpoint.
Result<void> break_old_checkpoint(ContainerAccess& container) {
  auto block0 = container.target().read(0);
  if (!block0) return std::unexpected(block0.error());
  const std::uint64_t base = load_le<std::uint64_t>(*block0, 0x70);
  const std::uint32_t count = load_le<std::uint32_t>(*block0, 0x68) & 0x7fffffff;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> oldest;  // (xid, address)
  std::uint64_t newest_xid = 0;
  for (std::uint64_t i = 0; i < std::min<std::uint32_t>(count, 4096); ++i) {
    auto block = container.target().read(base + i);
    if (!block) break;
    if ((load_le<std::uint32_t>(*block, 0x18) & 0xffff) != kTypeNxSuperblock || !core::block_checksum_valid(*block))
      continue;
    const std::uint64_t xid = load_le<std::uint64_t>(*block, 0x10);
    newest_xid = std::max(newest_xid, xid);
    if (!oldest || xid < oldest->first) oldest.emplace(xid, base + i);
  }
  if (oldest && oldest->first < newest_xid) return break_checksum(container, oldest->second);
  return break_checksum(container, 0);
}

// The newest checkpoint gets an object map of its own, as every transaction
// that changes the map does, and that copy is damaged: readers must fall back
// to the checkpoint before, whose map is intact.
Result<void> break_newest_omap(ContainerAccess& container) {
  auto newest = container.newest_superblock();
  if (!newest) return std::unexpected(newest.error());
  auto& [paddr, superblock] = *newest;
  auto omap = container.target().read(load_le<std::uint64_t>(superblock, 0xa0));
  if (!omap) return std::unexpected(omap.error());
  auto copy_at = container.free_data_area_block();
  if (!copy_at) return std::unexpected(copy_at.error());
  (*omap)[0] ^= std::byte{0xff};
  if (auto ok = container.target().write(*copy_at, *omap); !ok) return ok;
  const std::uint64_t xid = load_le<std::uint64_t>(superblock, 0x10);
  const auto repoint = [&](std::uint64_t address, host::Buffer block) -> Result<void> {
    store_le<std::uint64_t>(block, 0xa0, *copy_at);
    seal_object(block);
    return container.target().write(address, block);
  };
  if (auto ok = repoint(paddr, superblock); !ok) return ok;
  auto block0 = container.target().read(0);
  if (!block0) return std::unexpected(block0.error());
  if (load_le<std::uint64_t>(*block0, 0x10) == xid) return repoint(0, *block0);
  return {};
}

Result<void> break_container_omap_node(ContainerAccess& container) {
  auto newest = container.newest_superblock();
  if (!newest) return std::unexpected(newest.error());
  auto omap = container.target().read(load_le<std::uint64_t>(newest->second, 0xa0));
  if (!omap) return std::unexpected(omap.error());
  return break_checksum(container, load_le<std::uint64_t>(*omap, 0x30));
}

Result<void> break_volume_omap_node(ContainerAccess& container) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  auto omap = container.target().read(volume->omap);
  if (!omap) return std::unexpected(omap.error());
  return break_checksum(container, load_le<std::uint64_t>(*omap, 0x30));
}

Result<void> break_fs_leaf(ContainerAccess& container) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  auto path = container.last_path(*volume);
  if (!path) return std::unexpected(path.error());
  return break_checksum(container, path->back().paddr);
}

Result<void> break_volume_superblock(ContainerAccess& container) {
  auto superblock = container.first_volume_superblock();
  if (!superblock) return std::unexpected(superblock.error());
  return break_checksum(container, superblock->first);
}

bool is_data_extent(const Node& node, const Node::Slot& s) {
  constexpr std::uint8_t kFileExtent = 8;
  return node.record_type(s) == kFileExtent && s.value_length >= 24 &&
         load_le<std::uint64_t>(node.bytes, s.value + 8) != 0;
}

// The file-system leaf that holds the first extent of file data is replaced,
// in the volume object map, by the root node of that object map: a node of
// another tree whose checksum is sound.
Result<void> foreign_node(ContainerAccess& container) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  std::optional<std::uint64_t> leaf_oid;
  auto found = container.change_first_leaf_entry(*volume, [&](Node& node, const Node::Slot& s) {
    if (!is_data_extent(node, s)) return false;
    leaf_oid = load_le<std::uint64_t>(node.bytes, 0x08);
    return true;  // rewritten unchanged
  });
  if (!found) return std::unexpected(found.error());
  if (!leaf_oid) return std::unexpected(std::string("volume 0 has no file extent"));
  auto omap = container.node(volume->omap);
  if (!omap) return std::unexpected(omap.error());
  const std::uint64_t foreign = load_le<std::uint64_t>(omap->bytes, 0x30);
  auto entry = container.omap_entry(volume->omap, *leaf_oid, volume->xid);
  if (!entry) return std::unexpected(entry.error());
  auto& [node, slot] = *entry;
  store_le<std::uint64_t>(node.bytes, slot.value + 8, foreign);
  return container.rewrite(node);
}

// The root of volume 0's sealed file-extent tree is overwritten by the root
// node of the volume object map: a node of another tree whose checksum is sound.
Result<void> fext_foreign_node(ContainerAccess& container) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  auto superblock = container.first_volume_superblock();
  if (!superblock) return std::unexpected(superblock.error());
  const std::uint64_t fext_root = load_le<std::uint64_t>(superblock->second, 1032);
  if (fext_root == 0) return std::unexpected(std::string("volume 0 has no file-extent tree"));
  auto omap = container.node(volume->omap);
  if (!omap) return std::unexpected(omap.error());
  auto foreign = container.node(load_le<std::uint64_t>(omap->bytes, 0x30));
  if (!foreign) return std::unexpected(foreign.error());
  Node replaced{.paddr = fext_root, .bytes = foreign->bytes};
  return container.rewrite(replaced);
}

// A leaf's entry in the middle takes the key offset of its first entry: the
// node stays in bounds and sealed, but one key now repeats an earlier one.
Result<void> bad_key_offset(ContainerAccess& container) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  auto changed = container.change_first_leaf_entry(*volume, [](Node& node, const Node::Slot&) {
    if (node.fixed() || node.count() < 3) return false;
    const std::size_t toc = 56 + load_le<std::uint16_t>(node.bytes, 0x28);
    const std::size_t middle = toc + 8 * (node.count() / 2);
    store_le<std::uint16_t>(node.bytes, middle, load_le<std::uint16_t>(node.bytes, toc));
    store_le<std::uint16_t>(node.bytes, middle + 2, load_le<std::uint16_t>(node.bytes, toc + 2));
    return true;
  });
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::unexpected(std::string("volume 0 has no leaf of three entries"));
  return {};
}

// A file's data extent is given to the next object id, keeping the leaf's
// keys in order: the file's extents then cover fewer bytes than its data
// stream has allocated.
Result<void> moved_extent(ContainerAccess& container) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  std::uint32_t index = 0;
  auto changed = container.change_first_leaf_entry(*volume, [&](Node& node, const Node::Slot& s) {
    // Entries come in order, so find this one's position to see what follows.
    for (index = 0; index < node.count(); ++index) {
      auto at = node.slot(index, 0);
      if (at && at->key == s.key) break;
    }
    if (!is_data_extent(node, s) || index + 1 >= node.count()) return false;
    auto next = node.slot(index + 1, 0);
    if (!next || next->key_length < 8) return false;
    constexpr std::uint64_t kOidMask = 0x0fffffffffffffff;
    const std::uint64_t word = load_le<std::uint64_t>(node.bytes, s.key);
    const std::uint64_t oid = word & kOidMask;
    const std::uint64_t next_word = load_le<std::uint64_t>(node.bytes, next->key);
    const std::uint64_t next_oid = next_word & kOidMask;
    if (next_oid >= oid + 2) {
      store_le<std::uint64_t>(node.bytes, s.key, (word & ~kOidMask) | (oid + 1));
      return true;
    }
    // Ids follow each other: key it to the next id with record type 0, which
    // sorts before that object's inode and is no record of a file-system tree.
    if (next_oid != oid + 1 || (next_word >> 60) == 0) return false;
    store_le<std::uint64_t>(node.bytes, s.key, oid + 1);
    return true;
  });
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::unexpected(std::string("no extent of volume 0 can move and keep its leaf in order"));
  return {};
}

// The first attribute record of volume 0's tree keeps 2 bytes of its value,
// too few for the flags and length it must start with.
Result<void> xattr_short_record(ContainerAccess& container) {
  return change_leaf(
      container,
      [](Node& node, const Node::Slot& s) {
        constexpr std::uint8_t kXattr = 4;
        if (node.fixed() || node.record_type(s) != kXattr) return false;
        const std::size_t toc = 56 + load_le<std::uint16_t>(node.bytes, 0x28);
        for (std::uint32_t i = 0; i < node.count(); ++i) {
          auto at = node.slot(i, 0);
          if (!at || at->key != s.key) continue;
          store_le<std::uint16_t>(node.bytes, toc + 8 * i + 6, 2);
          return true;
        }
        return false;
      },
      "attribute");
}

Result<void> huge_count(ContainerAccess& container) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  auto root = container.fs_node(*volume, volume->root_oid);
  if (!root) return std::unexpected(root.error());
  store_le<std::uint32_t>(root->bytes, 0x24, 0xffffffffu);
  return container.rewrite(*root);
}

// Every node of volume 0's snapshot metadata tree, depth first (the root
// first), each read once.
Result<std::vector<Node>> snapshot_tree(ContainerAccess& container) {
  auto volume = container.volume_superblock(0);
  if (!volume) return std::unexpected(volume.error());
  const std::uint64_t root = load_le<std::uint64_t>(volume->second, 0x98);
  if (root == 0) return std::unexpected(std::string("volume 0 has no snapshot metadata tree"));
  std::vector<Node> nodes;
  std::set<std::uint64_t> seen;
  std::function<Result<void>(std::uint64_t, int)> walk = [&](std::uint64_t paddr, int depth) -> Result<void> {
    if (depth > 32 || !seen.insert(paddr).second) return {};
    auto current = container.node(paddr);
    if (!current) return std::unexpected(current.error());
    nodes.push_back(*current);
    if (current->leaf()) return {};
    for (std::uint32_t i = 0; i < current->count(); ++i) {
      auto s = current->slot(i, 0);
      if (!s) return std::unexpected(s.error());
      if (auto ok = walk(load_le<std::uint64_t>(current->bytes, s->value), depth + 1); !ok) return ok;
    }
    return {};
  };
  if (auto ok = walk(root, 0); !ok) return std::unexpected(ok.error());
  return nodes;
}

// Offers each snapshot metadata record (its slot, its index in the node and
// its position among the records, in tree order) to `change`; rewrites every leaf in which it changed one.
Result<void> change_snapshot_records(
    ContainerAccess& container,
    const std::function<bool(Node&, const Node::Slot&, std::uint32_t, std::size_t)>& change) {
  auto nodes = snapshot_tree(container);
  if (!nodes) return std::unexpected(nodes.error());
  std::size_t position = 0;
  bool changed_any = false;
  for (Node& node : *nodes) {
    if (!node.leaf()) continue;
    bool changed = false;
    for (std::uint32_t i = 0; i < node.count(); ++i) {
      auto s = node.slot(i, 0);
      if (!s) return std::unexpected(s.error());
      if (node.record_type(*s) != 1) continue;
      changed = change(node, *s, i, position++) || changed;
    }
    if (changed) {
      if (auto ok = container.rewrite(node); !ok) return ok;
      changed_any = true;
    }
  }
  if (!changed_any) return std::unexpected(std::string("volume 0 has no snapshot record to change"));
  return {};
}

// The first index node of the snapshot tree (its root, when it has levels).
Result<Node> snapshot_index_root(ContainerAccess& container) {
  auto nodes = snapshot_tree(container);
  if (!nodes) return std::unexpected(nodes.error());
  if (nodes->front().leaf())
    return std::unexpected(std::string("the snapshot tree has one node; write it with a small fsFanout"));
  return nodes->front();
}

Result<void> damage_snapshots(ContainerAccess& container, const std::string& kind) {
  if (kind == "no-snapshot-tree") {
    auto volume = container.volume_superblock(0);
    if (!volume) return std::unexpected(volume.error());
    Node sb{volume->first, std::move(volume->second)};
    store_le<std::uint64_t>(sb.bytes, 0x98, 0);
    return container.rewrite(sb);
  }
  if (kind == "snapshot-child-checksum" || kind == "snapshot-tree-cycle") {
    auto root = snapshot_index_root(container);
    if (!root) return std::unexpected(root.error());
    auto last = root->slot(root->count() - 1, 0);
    if (!last) return std::unexpected(last.error());
    if (kind == "snapshot-tree-cycle") {
      store_le<std::uint64_t>(root->bytes, last->value, root->paddr);
      return container.rewrite(*root);
    }
    auto child = container.node(load_le<std::uint64_t>(root->bytes, last->value));
    if (!child) return std::unexpected(child.error());
    child->bytes[0x40] ^= std::byte{0x5a};  // left unsealed
    return container.target().write(child->paddr, child->bytes);
  }
  if (kind == "snapshot-equal-xids") {
    std::uint64_t first_key = 0;
    return change_snapshot_records(container,
                                   [&](Node& node, const Node::Slot& s, std::uint32_t, std::size_t position) {
                                     if (position == 0) first_key = load_le<std::uint64_t>(node.bytes, s.key);
                                     if (position != 1) return false;
                                     store_le<std::uint64_t>(node.bytes, s.key, first_key);
                                     return true;
                                   });
  }
  if (kind == "snapshot-short-record") {
    return change_snapshot_records(
        container, [](Node& node, const Node::Slot&, std::uint32_t index, std::size_t position) {
          if (position != 1) return false;
          // The value's length in the table of contents: 40 bytes, short of 50.
          store_le<std::uint16_t>(node.bytes, 56 + load_le<std::uint16_t>(node.bytes, 0x28) + 8 * index + 6, 40);
          return true;
        });
  }
  // The superblock address of every snapshot record.
  std::uint64_t address = 0;
  if (kind == "snapshot-sblock-free") {
    address = container.target().size() / kBlockSize - 1;
  } else if (kind == "snapshot-sblock-foreign") {
    auto other = container.volume_superblock(1);
    if (!other) return std::unexpected(other.error());
    address = other->first;
  } else if (kind != "snapshot-sblock-zero") {
    return std::unexpected(fmt::format("unknown mutation \"{}\"", kind));
  }
  return change_snapshot_records(container, [&](Node& node, const Node::Slot& s, std::uint32_t, std::size_t) {
    store_le<std::uint64_t>(node.bytes, s.value + 8, address);
    return true;
  });
}

// Where an inode value's data-stream field lies: its descriptor and data.
struct DstreamField {
  std::size_t descriptor;
  std::size_t data;
};

std::optional<DstreamField> find_dstream(const Node& node, const Node::Slot& s) {
  constexpr std::uint8_t kInode = 3;
  constexpr std::uint8_t kDstream = 8;
  if (node.record_type(s) != kInode || s.value_length <= 96) return std::nullopt;
  const std::size_t base = s.value;
  const std::size_t fields = load_le<std::uint16_t>(node.bytes, base + 92);
  std::size_t data = base + 96 + 4 * fields;
  for (std::size_t i = 0; i < fields; ++i) {
    const std::size_t descriptor = base + 96 + 4 * i;
    const auto type = static_cast<std::uint8_t>(node.bytes[descriptor]);
    const std::size_t size = load_le<std::uint16_t>(node.bytes, descriptor + 2);
    if (data + size > base + s.value_length) return std::nullopt;
    if (type == kDstream && size >= 16 && load_le<std::uint64_t>(node.bytes, data) > 0)
      return DstreamField{descriptor, data};
    data += (size + 7) & ~std::size_t{7};
  }
  return std::nullopt;
}

// Changes the data-stream field of the first inode that has one with data.
Result<void> change_dstream(ContainerAccess& container, const std::function<void(Node&, const DstreamField&)>& change) {
  return change_leaf(
      container,
      [&](Node& node, const Node::Slot& s) {
        const auto field = find_dstream(node, s);
        if (!field) return false;
        change(node, *field);
        return true;
      },
      "file with data");
}

// One bit of the name of the first "com.apple.decmpfs" attribute, so a
// compressed file no longer finds its header.
Result<void> decmpfs_name(ContainerAccess& container) {
  constexpr std::string_view kName = "com.apple.decmpfs";
  return change_leaf(
      container,
      [&](Node& node, const Node::Slot& s) {
        constexpr std::uint8_t kXattr = 4;
        if (node.record_type(s) != kXattr || s.key_length < 10 + kName.size()) return false;
        const std::size_t length = load_le<std::uint16_t>(node.bytes, s.key + 8);
        if (length != kName.size() + 1 ||
            host::as_chars(host::Bytes(node.bytes).subspan(s.key + 10, kName.size())) != kName)
          return false;
        node.bytes[s.key + 10 + kName.size() - 1] ^= std::byte{1};
        return true;
      },
      "compressed file");
}

}  // namespace

std::expected<void, std::string> mutate_image(const std::string& kind, const std::string& in, const std::string& out) {
  static const char* const kKinds[] = {"checkpoint-checksum",
                                       "block-size",
                                       "btree-cycle",
                                       "shared-subtree",
                                       "address-past-end",
                                       "truncated",
                                       "huge-count",
                                       "huge-size",
                                       "no-snapshot-tree",
                                       "snapshot-child-checksum",
                                       "snapshot-tree-cycle",
                                       "snapshot-equal-xids",
                                       "snapshot-short-record",
                                       "snapshot-sblock-zero",
                                       "snapshot-sblock-free",
                                       "snapshot-sblock-foreign",
                                       "old-checkpoint",
                                       "newest-omap",
                                       "omap-node",
                                       "volume-omap-node",
                                       "fs-leaf",
                                       "volume-superblock",
                                       "foreign-node",
                                       "bad-key-offset",
                                       "moved-extent",
                                       "xattr-short-record",
                                       "size-past-alloc",
                                       "xfield-type",
                                       "decmpfs-name",
                                       "fext-foreign-node"};
  if (std::find_if(std::begin(kKinds), std::end(kKinds), [&](const char* k) { return kind == k; }) == std::end(kKinds))
    return std::unexpected(fmt::format("unknown mutation \"{}\"", kind));
  auto target = Target::copy(in, out);
  if (!target) return std::unexpected(target.error());
  ContainerAccess container(*target);

  if (kind == "checkpoint-checksum") return break_newest_checkpoint(container);
  if (kind == "block-size") return bad_block_size(container);
  if (kind == "btree-cycle") return btree_cycle(container);
  if (kind == "shared-subtree") return shared_subtree(container);
  if (kind == "huge-count") return huge_count(container);
  if (kind == "old-checkpoint") return break_old_checkpoint(container);
  if (kind == "newest-omap") return break_newest_omap(container);
  if (kind == "omap-node") return break_container_omap_node(container);
  if (kind == "volume-omap-node") return break_volume_omap_node(container);
  if (kind == "fs-leaf") return break_fs_leaf(container);
  if (kind == "volume-superblock") return break_volume_superblock(container);
  if (kind == "foreign-node") return foreign_node(container);
  if (kind == "fext-foreign-node") return fext_foreign_node(container);
  if (kind == "bad-key-offset") return bad_key_offset(container);
  if (kind == "moved-extent") return moved_extent(container);
  if (kind == "xattr-short-record") return xattr_short_record(container);
  if (kind.starts_with("snapshot-") || kind == "no-snapshot-tree") return damage_snapshots(container, kind);
  if (kind == "truncated") return target->truncate(target->size() * 6 / 10 / kBlockSize * kBlockSize);
  if (kind == "address-past-end") {
    const std::uint64_t past_end = target->size() / kBlockSize + 1000;
    return change_leaf(
        container,
        [&](Node& node, const Node::Slot& s) {
          constexpr std::uint8_t kFileExtent = 8;
          if (node.record_type(s) != kFileExtent || s.value_length < 24) return false;
          if (load_le<std::uint64_t>(node.bytes, s.value + 8) == 0) return false;  // a hole
          store_le<std::uint64_t>(node.bytes, s.value + 8, past_end);
          return true;
        },
        "file extent");
  }
  if (kind == "huge-size") {
    // The first inode with a data stream claims 2^62 bytes.
    return change_dstream(container, [](Node& node, const DstreamField& field) {
      store_le<std::uint64_t>(node.bytes, field.data, 1ULL << 62);
    });
  }
  if (kind == "size-past-alloc") {
    // One byte more than its allocation.
    return change_dstream(container, [](Node& node, const DstreamField& field) {
      store_le<std::uint64_t>(node.bytes, field.data, load_le<std::uint64_t>(node.bytes, field.data + 8) + 1);
    });
  }
  if (kind == "xfield-type") {
    // One bit of the data-stream field's type: 8 becomes the reserved 9.
    return change_dstream(container,
                          [](Node& node, const DstreamField& field) { node.bytes[field.descriptor] ^= std::byte{1}; });
  }
  return decmpfs_name(container);
}

}  // namespace vandrel::fixture
