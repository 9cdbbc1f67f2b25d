/*
 * Makes a working copy of a container image and reads and rewrites its blocks, so individual
 * structures can be damaged while the input file is left as it was. Target owns the copy and
 * bounds reads by its recorded size. Node turns one B-tree node's table of contents into key and
 * value positions. ContainerAccess builds on both: it picks the newest valid superblock from the
 * checkpoint ring, resolves ids through object-map trees and walks the first volume's file-system
 * tree. Changed nodes go back through rewrite, which reseals them before writing.
 */
#include "image_access.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "image.h"
#include "object.h"
#include "vandrel/core/format/checksum.h"
#include "vandrel/host/os_error.h"

namespace vandrel::fixture {
namespace {

using host::Buffer;
using host::load_le;
using host::store_le;

// Caps every descent, so a child pointer that loops or leads too deep ends the walk instead of
// running on.
constexpr int kMaxDepth = 32;

}  // namespace

// Copies in 1 MiB chunks by offset and stops early if pread returns 0. The closing ftruncate still
// sets the length taken from fstat, so trailing zero chunks that were never written still count
// toward the size.
Result<Target> Target::copy(const std::string& in, const std::string& out) {
  host::UniqueFd source(::open(in.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return std::unexpected(fmt::format("cannot open {}: {}", in, host::os_error_text(errno)));
  struct stat info{};
  if (::fstat(source.get(), &info) != 0) return std::unexpected(host::os_error_text(errno));
  host::UniqueFd dest(::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!dest.valid()) return std::unexpected(fmt::format("cannot create {}: {}", out, host::os_error_text(errno)));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  std::vector<char> chunk(1 << 20);
  for (std::uint64_t at = 0; at < size;) {
    const ssize_t got = ::pread(source.get(), chunk.data(), chunk.size(), static_cast<off_t>(at));
    // Retries the same offset without advancing.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(host::os_error_text(errno));
    if (got == 0) break;
    const auto length = static_cast<std::size_t>(got);
    // Zero runs stay holes, so sparse images stay sparse.
    if (!std::all_of(chunk.begin(), chunk.begin() + got, [](char c) { return c == 0; })) {
      if (auto ok = write_all_at(dest.get(), chunk.data(), length, at); !ok) return std::unexpected(ok.error());
    }
    at += length;
  }
  if (::ftruncate(dest.get(), static_cast<off_t>(size)) != 0) return std::unexpected(host::os_error_text(errno));
  return Target(std::move(dest), size);
}

// Only whole blocks are readable: a file of 10.5 blocks allows blocks 0 to 9. A short read is an
// error.
Result<Buffer> Target::read(std::uint64_t block) const {
  if (block >= size_ / kBlockSize) return std::unexpected(fmt::format("block {} lies past the end", block));
  Buffer bytes(kBlockSize);
  const ssize_t got = ::pread(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(block * kBlockSize));
  if (got != static_cast<ssize_t>(bytes.size())) return std::unexpected(fmt::format("cannot read block {}", block));
  return bytes;
}

// No check against size_: writing past the end grows the file, while size_ changes only through
// truncate.
Result<void> Target::write(std::uint64_t block, const Buffer& bytes) {
  return write_all_at(fd_.get(), bytes.data(), bytes.size(), block * kBlockSize);
}

// size_ is updated too, because read uses it as its bound.
Result<void> Target::truncate(std::uint64_t length) {
  if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) return std::unexpected(host::os_error_text(errno));
  size_ = length;
  return {};
}

// The table of contents begins 56 bytes in, plus the offset stored at 0x28. Keys begin after it,
// at the length stored at 0x2a, and values are counted back from value_end(). E.g. 0 and 0x40
// there put the table at 56 and keys at 120. Fixed entries are 4 bytes with 16-byte keys and
// values of fixed_value_length in leaves or 8 in index nodes. Variable entries are 8 bytes and
// carry both lengths.
Result<Node::Slot> Node::slot(std::uint32_t i, std::size_t fixed_value_length) const {
  const std::size_t toc = 56 + load_le<std::uint16_t>(bytes, 0x28);
  const std::size_t keys = toc + load_le<std::uint16_t>(bytes, 0x2a);
  Slot s{};
  if (fixed()) {
    // The 1ULL widens the product so a large i cannot wrap it in 32 bits.
    if (toc + 4 * (i + 1ULL) > bytes.size()) return std::unexpected(std::string("table of contents out of range"));
    s.key = keys + load_le<std::uint16_t>(bytes, toc + 4 * i);
    s.key_length = 16;
    s.value_length = leaf() ? fixed_value_length : 8;
    s.value = value_end() - load_le<std::uint16_t>(bytes, toc + 4 * i + 2);
  } else {
    if (toc + 8 * (i + 1ULL) > bytes.size()) return std::unexpected(std::string("table of contents out of range"));
    s.key = keys + load_le<std::uint16_t>(bytes, toc + 8 * i);
    s.key_length = load_le<std::uint16_t>(bytes, toc + 8 * i + 2);
    const std::size_t back = load_le<std::uint16_t>(bytes, toc + 8 * i + 4);
    // Checked before subtracting, since a larger offset would wrap the unsigned position.
    if (back > value_end()) return std::unexpected(std::string("value offset out of range"));
    s.value = value_end() - back;
    s.value_length = load_le<std::uint16_t>(bytes, toc + 8 * i + 6);
  }
  // A key may reach the end of the block, but a value must end by value_end().
  if (s.key + s.key_length > bytes.size() || s.value + s.value_length > value_end())
    return std::unexpected(std::string("entry out of range"));
  return s;
}

// The type is the top four bits of the key's first 64-bit word; e.g. 0x3000000000000010 gives 3,
// kRecInode.
std::uint8_t Node::record_type(const Slot& s) const {
  if (s.key_length < 8) return 0;
  return static_cast<std::uint8_t>(load_le<std::uint64_t>(bytes, s.key) >> 60);
}

Result<Node> ContainerAccess::node(std::uint64_t paddr) const {
  auto bytes = target_.read(paddr);
  if (!bytes) return std::unexpected(bytes.error());
  return Node{paddr, std::move(*bytes)};
}

// The ring's base and length come from block 0, and the scan is capped at 4096 blocks. It keeps
// the copy that has the superblock type, a valid checksum and the highest xid at 0x10; with >= a
// later copy wins a tie. A read error ends the scan but keeps what was found.
Result<std::pair<std::uint64_t, Buffer>> ContainerAccess::newest_superblock() const {
  auto block0 = target_.read(0);
  if (!block0) return std::unexpected(block0.error());
  const std::uint64_t base = load_le<std::uint64_t>(*block0, 0x70);
  // The top bit is masked off and not counted as length.
  const std::uint32_t count = load_le<std::uint32_t>(*block0, 0x68) & 0x7fffffff;
  std::optional<std::pair<std::uint64_t, Buffer>> best;
  for (std::uint64_t i = 0; i < std::min<std::uint32_t>(count, 4096); ++i) {
    auto block = target_.read(base + i);
    if (!block) break;
    if ((load_le<std::uint32_t>(*block, 0x18) & 0xffff) != kTypeNxSuperblock) continue;
    if (!core::block_checksum_valid(*block)) continue;
    if (!best || load_le<std::uint64_t>(*block, 0x10) >= load_le<std::uint64_t>(best->second, 0x10))
      best.emplace(base + i, std::move(*block));
  }
  if (!best) return std::unexpected(std::string("no valid container superblock in the checkpoint ring"));
  return *best;
}

// Descends from the root whose address is at 0x30 of the omap object. In each node it takes the
// last entry whose (oid, xid) key is not above the target, so in a leaf that is the newest version
// at or below xid; the leaf then has to match oid exactly. E.g. leaf keys (7,3), (7,5), (9,1) with
// oid 7 and xid 4 choose (7,3).
Result<std::pair<Node, Node::Slot>> ContainerAccess::omap_entry(std::uint64_t omap_paddr, std::uint64_t oid,
                                                                std::uint64_t xid) const {
  auto omap = node(omap_paddr);
  if (!omap) return std::unexpected(omap.error());
  std::uint64_t paddr = load_le<std::uint64_t>(omap->bytes, 0x30);
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    auto current = node(paddr);
    if (!current) return std::unexpected(current.error());
    std::optional<Node::Slot> chosen;
    for (std::uint32_t i = 0; i < current->count(); ++i) {
      auto s = current->slot(i, 16);
      if (!s) return std::unexpected(s.error());
      const std::uint64_t k_oid = load_le<std::uint64_t>(current->bytes, s->key);
      const std::uint64_t k_xid = load_le<std::uint64_t>(current->bytes, s->key + 8);
      if (k_oid > oid || (k_oid == oid && k_xid > xid)) break;
      chosen = *s;
    }
    // If no key is at or below the target, the id sorts before everything in this node.
    if (!chosen) break;
    if (current->leaf()) {
      if (load_le<std::uint64_t>(current->bytes, chosen->key) != oid) break;
      return std::pair{std::move(*current), *chosen};
    }
    // In index nodes of this tree, the value is the child's physical address.
    paddr = load_le<std::uint64_t>(current->bytes, chosen->value);
  }
  return std::unexpected(fmt::format("object {} not found in the object map", oid));
}

// The address is the second eight bytes of the leaf value; the first eight are not read.
Result<std::uint64_t> ContainerAccess::lookup(std::uint64_t omap_paddr, std::uint64_t oid, std::uint64_t xid) const {
  auto entry = omap_entry(omap_paddr, oid, xid);
  if (!entry) return std::unexpected(entry.error());
  const auto& [leaf, slot] = *entry;
  return load_le<std::uint64_t>(leaf.bytes, slot.value + 8);
}

// The volume's id is read from an array at 0xb8 with eight bytes per index. It is resolved through
// the container object map at 0xa0, at the newest checkpoint's xid, and that block is then read.
Result<std::pair<std::uint64_t, Buffer>> ContainerAccess::volume_superblock(std::size_t index) const {
  auto nx = newest_superblock();
  if (!nx) return std::unexpected(nx.error());
  const Buffer& sb = nx->second;
  if (index >= 100) return std::unexpected(std::string("a container holds at most 100 volumes"));
  const std::uint64_t xid = load_le<std::uint64_t>(sb, 0x10);
  auto volume_paddr = lookup(load_le<std::uint64_t>(sb, 0xa0), load_le<std::uint64_t>(sb, 0xb8 + 8 * index), xid);
  if (!volume_paddr) return std::unexpected(volume_paddr.error());
  auto volume = target_.read(*volume_paddr);
  if (!volume) return std::unexpected(volume.error());
  return std::pair{*volume_paddr, std::move(*volume)};
}

// The object-map address and the tree root id come from 0x80 and 0x88 of the volume superblock.
// The xid comes from the container superblock.
Result<ContainerAccess::Volume> ContainerAccess::first_volume() const {
  auto nx = newest_superblock();
  if (!nx) return std::unexpected(nx.error());
  auto volume = volume_superblock(0);
  if (!volume) return std::unexpected(volume.error());
  return Volume{load_le<std::uint64_t>(volume->second, 0x80), load_le<std::uint64_t>(volume->second, 0x88),
                load_le<std::uint64_t>(nx->second, 0x10)};
}

// Tree children are ids, not addresses, so each one goes through the volume's object map before it
// is read.
Result<Node> ContainerAccess::fs_node(const Volume& volume, std::uint64_t oid) const {
  auto paddr = lookup(volume.omap, oid, volume.xid);
  if (!paddr) return std::unexpected(paddr.error());
  return node(*paddr);
}

// Depth-first in entry order, so leaves offer their entries in key order. A node id already seen,
// or a depth past kMaxDepth, yields false and the walk moves on. When visit returns true, only
// that node is rewritten and the walk unwinds with true. Any error returns at once. Leaves of
// fixed-size nodes are sliced with value length 0.
Result<bool> ContainerAccess::change_first_leaf_entry(const Volume& volume,
                                                      const std::function<bool(Node&, const Node::Slot&)>& visit) {
  std::set<std::uint64_t> seen;
  std::function<Result<bool>(std::uint64_t, int)> walk = [&](std::uint64_t oid, int depth) -> Result<bool> {
    if (depth > kMaxDepth || !seen.insert(oid).second) return false;
    auto current = fs_node(volume, oid);
    if (!current) return std::unexpected(current.error());
    for (std::uint32_t i = 0; i < current->count(); ++i) {
      auto s = current->slot(i, 0);
      if (!s) return std::unexpected(s.error());
      if (current->leaf()) {
        if (visit(*current, *s)) {
          if (auto ok = rewrite(*current); !ok) return std::unexpected(ok.error());
          return true;
        }
      } else {
        auto done = walk(load_le<std::uint64_t>(current->bytes, s->value), depth + 1);
        // Returns on an error or when a child took an entry; false moves on to the next sibling.
        if (!done || *done) return done;
      }
    }
    return false;
  };
  return walk(volume.root_oid, 0);
}

Result<std::vector<Node>> ContainerAccess::first_path(const Volume& volume) const { return path_along(volume, false); }

Result<std::vector<Node>> ContainerAccess::last_path(const Volume& volume) const { return path_along(volume, true); }

Result<std::pair<std::uint64_t, Buffer>> ContainerAccess::first_volume_superblock() const {
  auto nx = newest_superblock();
  if (!nx) return std::unexpected(nx.error());
  const Buffer& sb = nx->second;
  auto paddr =
      lookup(load_le<std::uint64_t>(sb, 0xa0), load_le<std::uint64_t>(sb, 0xb8), load_le<std::uint64_t>(sb, 0x10));
  if (!paddr) return std::unexpected(paddr.error());
  auto block = target_.read(*paddr);
  if (!block) return std::unexpected(block.error());
  return std::pair{*paddr, std::move(*block)};
}

// The data area's base and length come from block 0. The search runs backwards from the last block
// and returns the first block that is all zero; blocks that cannot be read are passed over.
Result<std::uint64_t> ContainerAccess::free_data_area_block() const {
  auto block0 = target_.read(0);
  if (!block0) return std::unexpected(block0.error());
  const std::uint64_t base = load_le<std::uint64_t>(*block0, 0x78);
  const std::uint32_t count = load_le<std::uint32_t>(*block0, 0x6c) & 0x7fffffff;
  for (std::uint64_t i = count; i-- > 0;) {
    auto block = target_.read(base + i);
    if (!block) continue;
    if (std::all_of(block->begin(), block->end(), [](std::byte b) { return b == std::byte{0}; })) return base + i;
  }
  return std::unexpected(std::string("the checkpoint data area has no free block"));
}

// Takes the first or last child of each index node down from the root and keeps every node it
// visits; a root that is already a leaf gives a path of one. The child id is read before current
// is moved into path.
Result<std::vector<Node>> ContainerAccess::path_along(const Volume& volume, bool last) const {
  std::vector<Node> path;
  std::uint64_t oid = volume.root_oid;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    auto current = fs_node(volume, oid);
    if (!current) return std::unexpected(current.error());
    const bool leaf = current->leaf();
    if (!leaf) {
      if (current->count() == 0) return std::unexpected(std::string("an index node without entries"));
      auto s = current->slot(last ? current->count() - 1 : 0, 0);
      if (!s) return std::unexpected(s.error());
      oid = load_le<std::uint64_t>(current->bytes, s->value);
    }
    path.push_back(std::move(*current));
    if (leaf) return path;
  }
  return std::unexpected(std::string("file-system tree deeper than 32 levels"));
}

// seal_object recomputes the object checksum over the changed bytes; without it the written node
// would fail a checksum check like the one newest_superblock applies.
Result<void> ContainerAccess::rewrite(Node& node) {
  seal_object(node.bytes);
  return target_.write(node.paddr, node.bytes);
}

}  // namespace vandrel::fixture
