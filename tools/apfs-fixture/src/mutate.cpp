#include "mutate.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "image.h"
#include "object.h"
#include "vandrel/core/checksum.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/os_error.h"
#include "vandrel/host/unique_fd.h"

namespace vandrel::fixture {
namespace {

using host::Buffer;
using host::load_le;
using host::store_le;

constexpr int kMaxDepth = 32;

template <typename T>
using Result = std::expected<T, std::string>;

// The copy being damaged: read and written block by block. The input file is
// only ever read.
class Target {
 public:
  static Result<Target> copy(const std::string& in, const std::string& out) {
    host::UniqueFd source(::open(in.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) return std::unexpected(fmt::format("cannot open {}: {}", in, host::os_error_text(errno)));
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) return std::unexpected(host::os_error_text(errno));
    host::UniqueFd dest(::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!dest.valid()) return std::unexpected(fmt::format("cannot create {}: {}", out, host::os_error_text(errno)));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::vector<char> chunk(1 << 20);
    for (std::uint64_t at = 0; at < size;) {
      const ssize_t got = ::pread(source.get(), chunk.data(), chunk.size(), static_cast<off_t>(at));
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

  [[nodiscard]] std::uint64_t size() const { return size_; }

  Result<Buffer> read(std::uint64_t block) const {
    if (block >= size_ / kBlockSize) return std::unexpected(fmt::format("block {} lies past the end", block));
    Buffer bytes(kBlockSize);
    const ssize_t got = ::pread(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(block * kBlockSize));
    if (got != static_cast<ssize_t>(bytes.size())) return std::unexpected(fmt::format("cannot read block {}", block));
    return bytes;
  }

  Result<void> write(std::uint64_t block, const Buffer& bytes) {
    return write_all_at(fd_.get(), bytes.data(), bytes.size(), block * kBlockSize);
  }

  Result<void> truncate(std::uint64_t length) {
    if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) return std::unexpected(host::os_error_text(errno));
    size_ = length;
    return {};
  }

 private:
  Target(host::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  host::UniqueFd fd_;
  std::uint64_t size_;
};

void reseal(Buffer& block) { seal_object(block); }

// One B-tree node as the mutations see it.
struct Node {
  std::uint64_t paddr = 0;
  Buffer bytes;
  [[nodiscard]] std::uint16_t flags() const { return load_le<std::uint16_t>(bytes, 0x20); }
  [[nodiscard]] bool leaf() const { return (flags() & 2) != 0 || load_le<std::uint16_t>(bytes, 0x22) == 0; }
  [[nodiscard]] bool fixed() const { return (flags() & 4) != 0; }
  [[nodiscard]] std::uint32_t count() const { return load_le<std::uint32_t>(bytes, 0x24); }
  [[nodiscard]] std::size_t value_end() const { return bytes.size() - ((flags() & 1) ? 40 : 0); }

  // Offsets and lengths of entry i's key and value, checked against the block.
  struct Slot {
    std::size_t key, key_length, value, value_length;
  };
  [[nodiscard]] Result<Slot> slot(std::uint32_t i, std::size_t fixed_value_length) const {
    const std::size_t toc = 56 + load_le<std::uint16_t>(bytes, 0x28);
    const std::size_t keys = toc + load_le<std::uint16_t>(bytes, 0x2a);
    Slot s{};
    if (fixed()) {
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
      if (back > value_end()) return std::unexpected(std::string("value offset out of range"));
      s.value = value_end() - back;
      s.value_length = load_le<std::uint16_t>(bytes, toc + 8 * i + 6);
    }
    if (s.key + s.key_length > bytes.size() || s.value + s.value_length > value_end())
      return std::unexpected(std::string("entry out of range"));
    return s;
  }
};

class Container {
 public:
  explicit Container(Target& target) : target_(target) {}

  Result<Node> node(std::uint64_t paddr) const {
    auto bytes = target_.read(paddr);
    if (!bytes) return std::unexpected(bytes.error());
    return Node{paddr, std::move(*bytes)};
  }

  // Newest superblock copy in the checkpoint ring whose checksum holds.
  Result<std::pair<std::uint64_t, Buffer>> newest_superblock() const {
    auto block0 = target_.read(0);
    if (!block0) return std::unexpected(block0.error());
    const std::uint64_t base = load_le<std::uint64_t>(*block0, 0x70);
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

  // Physical address of (oid, newest version up to xid) in the object map whose omap_phys_t is at omap_paddr.
  Result<std::uint64_t> lookup(std::uint64_t omap_paddr, std::uint64_t oid, std::uint64_t xid) const {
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
      if (!chosen) break;
      if (current->leaf()) {
        if (load_le<std::uint64_t>(current->bytes, chosen->key) != oid) break;
        return load_le<std::uint64_t>(current->bytes, chosen->value + 8);
      }
      paddr = load_le<std::uint64_t>(current->bytes, chosen->value);
    }
    return std::unexpected(fmt::format("object {} not found in the object map", oid));
  }

  struct Volume {
    std::uint64_t omap = 0;
    std::uint64_t root_oid = 0;
    std::uint64_t xid = 0;
  };

  Result<Volume> first_volume() const {
    auto nx = newest_superblock();
    if (!nx) return std::unexpected(nx.error());
    const Buffer& sb = nx->second;
    const std::uint64_t xid = load_le<std::uint64_t>(sb, 0x10);
    auto volume_paddr = lookup(load_le<std::uint64_t>(sb, 0xa0), load_le<std::uint64_t>(sb, 0xb8), xid);
    if (!volume_paddr) return std::unexpected(volume_paddr.error());
    auto volume = node(*volume_paddr);
    if (!volume) return std::unexpected(volume.error());
    return Volume{load_le<std::uint64_t>(volume->bytes, 0x80), load_le<std::uint64_t>(volume->bytes, 0x88), xid};
  }

  Result<Node> fs_node(const Volume& volume, std::uint64_t oid) const {
    auto paddr = lookup(volume.omap, oid, volume.xid);
    if (!paddr) return std::unexpected(paddr.error());
    return node(*paddr);
  }

  // Visits the leaves of the volume's file-system tree in key order until
  // `visit` returns true (it changed the node, which is then written back).
  Result<bool> change_first_leaf_entry(const Volume& volume,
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
            reseal(current->bytes);
            if (auto ok = target_.write(current->paddr, current->bytes); !ok) return std::unexpected(ok.error());
            return true;
          }
        } else {
          auto done = walk(load_le<std::uint64_t>(current->bytes, s->value), depth + 1);
          if (!done || *done) return done;
        }
      }
      return false;
    };
    return walk(volume.root_oid, 0);
  }

  Target& target() { return target_; }

 private:
  Target& target_;
};

std::uint8_t record_type(const Node& node, const Node::Slot& s) {
  if (s.key_length < 8) return 0;
  return static_cast<std::uint8_t>(load_le<std::uint64_t>(node.bytes, s.key) >> 60);
}

Result<void> break_newest_checkpoint(Container& container) {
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

Result<void> bad_block_size(Container& container) {
  auto block0 = container.target().read(0);
  if (!block0) return std::unexpected(block0.error());
  store_le<std::uint32_t>(*block0, 0x24, 6000);
  reseal(*block0);
  return container.target().write(0, *block0);
}

// The nodes of the first path from the root down to a leaf.
Result<std::vector<Node>> first_path(Container& container, const Container::Volume& volume) {
  std::vector<Node> path;
  std::uint64_t oid = volume.root_oid;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    auto current = container.fs_node(volume, oid);
    if (!current) return std::unexpected(current.error());
    const bool leaf = current->leaf();
    if (!leaf) {
      auto s = current->slot(0, 0);
      if (!s) return std::unexpected(s.error());
      oid = load_le<std::uint64_t>(current->bytes, s->value);
    }
    path.push_back(std::move(*current));
    if (leaf) return path;
  }
  return std::unexpected(std::string("file-system tree deeper than 32 levels"));
}

Result<void> btree_cycle(Container& container) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  auto path = first_path(container, *volume);
  if (!path) return std::unexpected(path.error());
  if (path->size() < 2) return std::unexpected(std::string("the file-system tree has one node; nothing to loop"));
  // The lowest index node on the path gets a child that is the root.
  Node& node = (*path)[path->size() - 2];
  auto s = node.slot(node.count() - 1, 0);
  if (!s) return std::unexpected(s.error());
  store_le<std::uint64_t>(node.bytes, s->value, volume->root_oid);
  reseal(node.bytes);
  return container.target().write(node.paddr, node.bytes);
}

Result<void> shared_subtree(Container& container) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  auto path = first_path(container, *volume);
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
    reseal(node.bytes);
    if (auto ok = container.target().write(node.paddr, node.bytes); !ok) return ok;
  }
  return {};
}

Result<void> change_leaf(Container& container, const std::function<bool(Node&, const Node::Slot&)>& visit,
                         const char* what) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  auto changed = container.change_first_leaf_entry(*volume, visit);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::unexpected(fmt::format("volume 0 has no {}", what));
  return {};
}

Result<void> huge_count(Container& container) {
  auto volume = container.first_volume();
  if (!volume) return std::unexpected(volume.error());
  auto root = container.fs_node(*volume, volume->root_oid);
  if (!root) return std::unexpected(root.error());
  store_le<std::uint32_t>(root->bytes, 0x24, 0xffffffffu);
  reseal(root->bytes);
  return container.target().write(root->paddr, root->bytes);
}

}  // namespace

std::expected<void, std::string> mutate_image(const std::string& kind, const std::string& in, const std::string& out) {
  static const char* const kKinds[] = {"checkpoint-checksum", "block-size", "btree-cycle", "shared-subtree",
                                       "address-past-end",    "truncated",  "huge-count",  "huge-size"};
  if (std::find_if(std::begin(kKinds), std::end(kKinds), [&](const char* k) { return kind == k; }) == std::end(kKinds))
    return std::unexpected(fmt::format("unknown mutation \"{}\"", kind));
  auto target = Target::copy(in, out);
  if (!target) return std::unexpected(target.error());
  Container container(*target);

  if (kind == "checkpoint-checksum") return break_newest_checkpoint(container);
  if (kind == "block-size") return bad_block_size(container);
  if (kind == "btree-cycle") return btree_cycle(container);
  if (kind == "shared-subtree") return shared_subtree(container);
  if (kind == "huge-count") return huge_count(container);
  if (kind == "truncated") return target->truncate(target->size() * 6 / 10 / kBlockSize * kBlockSize);
  if (kind == "address-past-end") {
    const std::uint64_t past_end = target->size() / kBlockSize + 1000;
    return change_leaf(
        container,
        [&](Node& node, const Node::Slot& s) {
          constexpr std::uint8_t kFileExtent = 8;
          if (record_type(node, s) != kFileExtent || s.value_length < 24) return false;
          if (load_le<std::uint64_t>(node.bytes, s.value + 8) == 0) return false;  // a hole
          store_le<std::uint64_t>(node.bytes, s.value + 8, past_end);
          return true;
        },
        "file extent");
  }
  // huge-size: the first inode with a data stream claims 2^62 bytes.
  return change_leaf(
      container,
      [](Node& node, const Node::Slot& s) {
        constexpr std::uint8_t kInode = 3;
        constexpr std::uint8_t kDstream = 8;
        if (record_type(node, s) != kInode || s.value_length <= 96) return false;
        const std::size_t base = s.value;
        const std::size_t fields = load_le<std::uint16_t>(node.bytes, base + 92);
        std::size_t data = base + 96 + 4 * fields;
        for (std::size_t i = 0; i < fields; ++i) {
          const auto type = static_cast<std::uint8_t>(node.bytes[base + 96 + 4 * i]);
          const std::size_t size = load_le<std::uint16_t>(node.bytes, base + 96 + 4 * i + 2);
          if (data + size > base + s.value_length) return false;
          if (type == kDstream && size >= 8 && load_le<std::uint64_t>(node.bytes, data) > 0) {
            store_le<std::uint64_t>(node.bytes, data, 1ULL << 62);
            return true;
          }
          data += (size + 7) & ~std::size_t{7};
        }
        return false;
      },
      "file with data");
}

}  // namespace vandrel::fixture
