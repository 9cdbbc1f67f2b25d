#include "volume.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "btree.h"
#include "fs_records.h"
#include "object.h"
#include "omap.h"
#include "uuid.h"

namespace vandrel::fixture {
namespace {

constexpr std::uint64_t kRootParentId = 1;
constexpr std::uint64_t kRootDirId = 2;
constexpr std::uint64_t kPrivateDirId = 3;
constexpr std::uint64_t kFirstUserId = 16;
constexpr std::size_t kMaxInlineXattr = 3804;
constexpr std::uint16_t kFsTreeInfoFlags = kBtreeKvNonaligned;
constexpr std::uint16_t kModeDir = 0x4000;
constexpr std::uint16_t kModeFile = 0x8000;
constexpr std::uint16_t kModeLink = 0xA000;
constexpr std::uint16_t kModeFifo = 0x1000;
constexpr std::uint16_t kModeChr = 0x2000;
constexpr std::uint16_t kModeBlk = 0x6000;
constexpr std::uint16_t kModeSock = 0xC000;
constexpr std::uint64_t kIncompatCaseInsensitive = 0x1;
constexpr std::uint64_t kIncompatNormalizationInsensitive = 0x8;
constexpr std::uint64_t kFeatureHardlinkMapRecords = 0x2;
constexpr std::uint64_t kFsUnencrypted = 0x1;

struct Node {
  const EntrySpec* spec = nullptr;  // null for the root
  std::uint64_t id = 0;              // inode number
  std::uint64_t parent = 0;
  std::string name;
  std::vector<std::size_t> children;
};

struct Links {
  std::vector<std::pair<std::uint64_t, std::string>> places;  // (parent id, name) of each link
  std::vector<std::uint64_t> sibling_ids;
};

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fold_name(const std::string& name, bool case_insensitive) {
  if (!case_insensitive) return name;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  text.foldCase(U_FOLD_CASE_DEFAULT);
  std::string folded;
  text.toUTF8String(folded);
  return folded;
}

std::uint16_t mode_type(EntryKind kind) {
  switch (kind) {
    case EntryKind::directory: return kModeDir;
    case EntryKind::file:
    case EntryKind::hard_link: return kModeFile;
    case EntryKind::symlink: return kModeLink;
    case EntryKind::fifo: return kModeFifo;
    case EntryKind::char_device: return kModeChr;
    case EntryKind::block_device: return kModeBlk;
    case EntryKind::socket: return kModeSock;
  }
  return kModeFile;
}

std::string kind_text(EntryKind kind) {
  switch (kind) {
    case EntryKind::directory: return "directory";
    case EntryKind::file:
    case EntryKind::hard_link: return "file";
    case EntryKind::symlink: return "symlink";
    default: return "other";
  }
}

// Turns a data stream into extents: runs of data become allocated extents,
// holes become extents without a physical block.
struct StreamLayout {
  std::vector<Record> extent_records;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> physical_runs;  // (first block, blocks)
  std::uint64_t alloced = 0;
  std::uint64_t sparse_bytes = 0;
};

std::expected<StreamLayout, std::string> lay_out_stream(Image& image, const Content& content, std::uint64_t stream_id,
                                                        const std::string& what) {
  StreamLayout layout;
  const std::uint64_t size = content.size();
  std::uint64_t at = 0;
  std::size_t i = 0;
  const auto& segments = content.segments;
  while (i < segments.size()) {
    const bool hole = segments[i].kind == Segment::Kind::hole;
    std::uint64_t run = 0;
    while (i < segments.size() && (segments[i].kind == Segment::Kind::hole) == hole) {
      run += segments[i].kind == Segment::Kind::literal ? segments[i].literal.size() : segments[i].length;
      ++i;
    }
    if (run == 0) continue;
    const bool last = i == segments.size();
    if (at % kBlockSize != 0 || (!last && run % kBlockSize != 0))
      return std::unexpected(fmt::format("{}: holes must start and end on a {}-byte boundary", what, kBlockSize));
    const std::uint64_t blocks = (run + kBlockSize - 1) / kBlockSize;
    const std::uint64_t length = blocks * kBlockSize;
    if (hole) {
      layout.extent_records.push_back(file_extent_record(stream_id, at, length, 0));
      layout.sparse_bytes += length;
    } else {
      const std::uint64_t first = image.allocate(blocks);
      image.add_data({first, run, &content, at});
      layout.extent_records.push_back(file_extent_record(stream_id, at, length, first));
      layout.physical_runs.emplace_back(first, blocks);
    }
    layout.alloced += length;
    at += run;
  }
  (void)size;
  return layout;
}

std::array<std::uint8_t, 16> volume_uuid(std::uint64_t seed, std::uint32_t index) {
  return make_uuid(seed * 1000 + 100 + index);
}

}  // namespace

std::expected<BuiltVolume, std::string> build_volume(Image& image, const VolumeSpec& spec,
                                                     const VolumeContext& context) {
  const bool case_insensitive = !spec.case_sensitive;
  const std::uint64_t xid = context.xid;
  const std::uint64_t base_time = 1700000000ULL * 1000000000ULL + context.seed * 86400ULL * 1000000000ULL + 123456789ULL;
  const std::uint64_t first_allocated = image.allocated_end();

  // Directory tree, in the order the entries are given.
  std::vector<Node> nodes(1);
  nodes[0].id = kRootDirId;
  nodes[0].parent = kRootParentId;
  nodes[0].name = "root";
  std::map<std::string, std::size_t> by_path{{"/", 0}};
  std::map<std::uint64_t, Links> links;  // inode -> its hard links (first is the file itself)
  std::map<std::string, std::uint64_t> file_ids;  // path of a regular file -> inode
  std::set<std::pair<std::size_t, std::string>> names_in_dir;
  std::uint64_t next_id = kFirstUserId;
  std::vector<std::pair<std::size_t, const EntrySpec*>> placed;  // (node, spec) including hard links

  for (const auto& entry : spec.entries) {
    if (entry.path.size() < 2 || entry.path[0] != '/' || entry.path.back() == '/')
      return std::unexpected(fmt::format("bad entry path \"{}\"", entry.path));
    const auto parent_it = by_path.find(parent_of(entry.path));
    if (parent_it == by_path.end())
      return std::unexpected(fmt::format("parent of \"{}\" is not listed before it", entry.path));
    const std::size_t parent = parent_it->second;
    if (parent != 0 && nodes[parent].spec->kind != EntryKind::directory)
      return std::unexpected(fmt::format("parent of \"{}\" is not a directory", entry.path));
    const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
    if (name.empty() || name.size() > 254)
      return std::unexpected(fmt::format("bad name in \"{}\"", entry.path));
    if (!names_in_dir.emplace(parent, fold_name(name, case_insensitive)).second)
      return std::unexpected(fmt::format("\"{}\" is listed twice", entry.path));

    Node node;
    node.spec = &entry;
    node.parent = nodes[parent].id;
    node.name = name;
    if (entry.kind == EntryKind::hard_link) {
      const auto target = file_ids.find(entry.target);
      if (target == file_ids.end())
        return std::unexpected(fmt::format("hard link \"{}\" names \"{}\", which is not a regular file listed before it",
                                           entry.path, entry.target));
      node.id = target->second;
      links[node.id].places.emplace_back(node.parent, name);
    } else {
      node.id = next_id++;
      if (entry.kind == EntryKind::file) {
        file_ids[entry.path] = node.id;
        links[node.id].places.emplace_back(node.parent, name);
      }
    }
    nodes.push_back(std::move(node));
    const std::size_t index = nodes.size() - 1;
    nodes[parent].children.push_back(index);
    by_path[entry.path] = index;
  }

  std::uint64_t next_oid = next_id;
  for (auto& [id, link] : links) {
    if (link.places.size() > 1)
      for (std::size_t i = 0; i < link.places.size(); ++i) link.sibling_ids.push_back(next_oid++);
  }

  std::vector<Record> records;
  std::vector<Record> extent_refs;
  BuiltVolume built;
  built.manifest.index = context.index;
  built.manifest.name = spec.name;
  built.manifest.case_sensitive = spec.case_sensitive;
  std::uint64_t num_files = 0, num_dirs = 0, num_symlinks = 0, num_other = 0;

  auto add_stream = [&](const Content& content, std::uint64_t stream_id, const std::string& what,
                        bool is_xattr) -> std::expected<StreamLayout, std::string> {
    auto layout = lay_out_stream(image, content, stream_id, what);
    if (!layout) return layout;
    for (auto& record : layout->extent_records) records.push_back(std::move(record));
    layout->extent_records.clear();
    for (const auto& [first, count] : layout->physical_runs)
      extent_refs.push_back(physical_extent_record(first, count, stream_id));
    // Attribute streams are never shared, so only file streams carry a
    // reference count record.
    if (!is_xattr) records.push_back(dstream_id_record(stream_id, 1));
    return layout;
  };

  // The two directories every volume has.
  for (const auto& [id, name, children] :
       {std::tuple{kRootDirId, std::string("root"), static_cast<std::int32_t>(nodes[0].children.size())},
        std::tuple{kPrivateDirId, std::string("private-dir"), std::int32_t{0}}}) {
    InodeFields inode;
    inode.id = id;
    inode.parent_id = kRootParentId;
    inode.private_id = id;
    inode.create_time = inode.mod_time = inode.change_time = inode.access_time = base_time;
    inode.nchildren_or_nlink = children;
    inode.mode = kModeDir | 0755;
    inode.name = name;
    records.push_back(inode_record(inode));
    records.push_back(dir_record(kRootParentId, name, case_insensitive, id, base_time, 4, std::nullopt));
  }

  std::map<std::uint64_t, std::size_t> link_seen;  // inode -> links placed so far
  std::map<std::uint64_t, ManifestEntry> file_manifest;  // first link's entry, copied for later links
  for (std::size_t n = 1; n < nodes.size(); ++n) {
    const Node& node = nodes[n];
    const EntrySpec& entry = *node.spec;
    const std::uint64_t time = entry.time_ns != 0 ? entry.time_ns : base_time + n * 1'000'000'007ULL;
    const std::uint16_t dt_type = mode_type(entry.kind) >> 12;

    if (entry.kind == EntryKind::hard_link) {
      const Links& link = links[node.id];
      const std::size_t which = link_seen[node.id]++;
      records.push_back(dir_record(node.parent, node.name, case_insensitive, node.id, time, dt_type,
                                   link.sibling_ids.at(which)));
      ManifestEntry item = file_manifest.at(node.id);
      item.path = entry.path;
      built.manifest.entries.push_back(std::move(item));
      continue;
    }

    InodeFields inode;
    inode.id = node.id;
    inode.parent_id = node.parent;
    inode.private_id = node.id;
    inode.create_time = time;
    inode.mod_time = time + 250'000'000ULL;
    inode.change_time = time + 500'000'000ULL;
    inode.access_time = time + 750'000'001ULL;
    inode.uid = entry.uid;
    inode.gid = entry.gid;
    inode.mode = static_cast<std::uint16_t>(mode_type(entry.kind) | (entry.mode & 07777));
    inode.name = node.name;
    ManifestEntry item;
    item.path = entry.path;
    item.kind = kind_text(entry.kind);
    item.mode = entry.mode & 07777;
    item.inode = node.id;

    std::optional<std::uint64_t> sibling;
    switch (entry.kind) {
      case EntryKind::directory:
        inode.nchildren_or_nlink = static_cast<std::int32_t>(node.children.size());
        ++num_dirs;
        break;
      case EntryKind::file: {
        const Links& link = links[node.id];
        inode.nchildren_or_nlink = static_cast<std::int32_t>(link.places.size());
        if (link.places.size() > 1) sibling = link.sibling_ids.at(link_seen[node.id]++);
        const std::uint64_t size = entry.content.size();
        if (size > 0) {
          auto layout = add_stream(entry.content, node.id, entry.path, false);
          if (!layout) return std::unexpected(layout.error());
          inode.dstream = DataStream{size, layout->alloced};
          if (layout->sparse_bytes > 0) {
            inode.sparse_bytes = layout->sparse_bytes;
            inode.internal_flags |= kInodeIsSparse;
          }
        }
        item.size = size;
        item.sha256 = entry.content.sha256_hex();
        ++num_files;
        break;
      }
      case EntryKind::symlink:
        item.target = entry.target;
        ++num_symlinks;
        break;
      case EntryKind::char_device:
      case EntryKind::block_device:
        inode.rdev = entry.rdev;
        ++num_other;
        break;
      default:
        ++num_other;
        break;
    }
    records.push_back(inode_record(inode));
    records.push_back(dir_record(node.parent, node.name, case_insensitive, node.id, time, dt_type, sibling));

    // Stream attributes are written from the spec later, so take pointers
    // into it; the symlink target is always inline and read right away.
    const XattrSpec symlink_target{"com.apple.fs.symlink", Content::text(entry.target + std::string(1, '\0')),
                                   false};
    std::vector<const XattrSpec*> xattrs;
    if (entry.kind == EntryKind::symlink) xattrs.push_back(&symlink_target);
    for (const auto& xattr : entry.xattrs) xattrs.push_back(&xattr);
    std::set<std::string> xattr_names;
    for (const XattrSpec* xattr_pointer : xattrs) {
      const XattrSpec& xattr = *xattr_pointer;
      if (xattr.name.empty() || xattr.name.size() > 254 || !xattr_names.insert(xattr.name).second)
        return std::unexpected(fmt::format("{}: bad or repeated attribute name \"{}\"", entry.path, xattr.name));
      const std::uint64_t size = xattr.value.size();
      if (!xattr.stream && size <= kMaxInlineXattr) {
        std::string data(size, '\0');
        xattr.value.read(0, data.data(), data.size());
        const bool fs_owned = entry.kind == EntryKind::symlink && xattr.name == "com.apple.fs.symlink";
        records.push_back(xattr_inline_record(node.id, xattr.name, fs_owned ? 0x4 : 0, data));
      } else {
        const std::uint64_t stream_id = next_oid++;
        auto layout = add_stream(xattr.value, stream_id, entry.path + " attribute " + xattr.name, true);
        if (!layout) return std::unexpected(layout.error());
        records.push_back(xattr_stream_record(node.id, xattr.name, stream_id, DataStream{size, layout->alloced}));
      }
      item.xattrs.emplace_back(xattr.name, ManifestXattr{size, xattr.value.sha256_hex()});
    }
    if (entry.kind == EntryKind::file) file_manifest[node.id] = item;
    built.manifest.entries.push_back(std::move(item));
  }

  // Sibling links and their map, for inodes with more than one name.
  for (const auto& [id, link] : links) {
    for (std::size_t i = 0; i < link.sibling_ids.size(); ++i) {
      records.push_back(sibling_link_record(id, link.sibling_ids[i], link.places[i].first, link.places[i].second));
      records.push_back(sibling_map_record(link.sibling_ids[i], id));
    }
  }

  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return fs_key_less(a.key, b.key); });
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (!fs_key_less(records[i - 1].key, records[i].key))
      return std::unexpected(fmt::format("volume \"{}\": two records share a key (a name hash collision?)", spec.name));
  }

  // File-system tree: virtual nodes, found through the volume object map.
  std::vector<OmapMapping> mappings;
  const TreeShape fs_shape{false, 0, 0, kFsTreeInfoFlags, kObjVirtual, kTypeFsTree, context.fs_fanout};
  const BuiltTree fs_tree = build_btree(image, fs_shape, records, xid, [&] {
    const NodePlace place{(*context.next_virtual_oid)++, image.allocate(1)};
    mappings.push_back({place.oid, xid, place.paddr});
    return place;
  });
  records.clear();
  built.fs_tree_height = fs_tree.height;

  auto physical_place = [&image] {
    const std::uint64_t block = image.allocate(1);
    return NodePlace{block, block};
  };
  std::sort(extent_refs.begin(), extent_refs.end(),
            [](const Record& a, const Record& b) { return fs_key_less(a.key, b.key); });
  const TreeShape extent_shape{false, 0, 0, kBtreePhysical | kBtreeKvNonaligned, kObjPhysical, kTypeExtentRefTree,
                               context.fs_fanout};
  const BuiltTree extent_tree = build_btree(image, extent_shape, extent_refs, xid, physical_place);
  const TreeShape snap_shape{false, 0, 0, kBtreePhysical | kBtreeKvNonaligned, kObjPhysical, kTypeSnapMetaTree, 0};
  const BuiltTree snap_tree = build_btree(image, snap_shape, {}, xid, physical_place);

  const BuiltOmap omap = build_omap(image, std::move(mappings), xid, 0, context.omap_fanout);
  built.omap_height = omap.height;

  built.superblock_paddr = image.allocate(1);
  const std::uint64_t alloc_count = image.allocated_end() - first_allocated - 1;
  auto sb = image.block(built.superblock_paddr);
  put_object_header(sb, context.oid, xid, kObjVirtual | kTypeFs, 0);
  host::store_le<std::uint32_t>(sb, 0x20, 0x42535041);  // "APSB"
  host::store_le<std::uint32_t>(sb, 0x24, context.index);
  host::store_le<std::uint64_t>(sb, 0x28, kFeatureHardlinkMapRecords);
  host::store_le<std::uint64_t>(sb, 0x30, 0);
  host::store_le<std::uint64_t>(sb, 0x38,
                                case_insensitive ? kIncompatCaseInsensitive : kIncompatNormalizationInsensitive);
  host::store_le<std::uint64_t>(sb, 0x40, base_time);  // unmount time
  host::store_le<std::uint64_t>(sb, 0x48, 0);          // reserve blocks
  host::store_le<std::uint64_t>(sb, 0x50, 0);          // quota blocks
  host::store_le<std::uint64_t>(sb, 0x58, alloc_count);
  host::store_le<std::uint16_t>(sb, 0x60, 5);  // meta crypto state: major version
  host::store_le<std::uint32_t>(sb, 0x74, kObjVirtual | kTypeBtree);
  host::store_le<std::uint32_t>(sb, 0x78, kObjPhysical | kTypeBtree);
  host::store_le<std::uint32_t>(sb, 0x7c, kObjPhysical | kTypeBtree);
  host::store_le<std::uint64_t>(sb, 0x80, omap.paddr);
  host::store_le<std::uint64_t>(sb, 0x88, fs_tree.root.oid);
  host::store_le<std::uint64_t>(sb, 0x90, extent_tree.root.paddr);
  host::store_le<std::uint64_t>(sb, 0x98, snap_tree.root.paddr);
  host::store_le<std::uint64_t>(sb, 0xb0, next_oid);
  host::store_le<std::uint64_t>(sb, 0xb8, num_files);
  host::store_le<std::uint64_t>(sb, 0xc0, num_dirs);
  host::store_le<std::uint64_t>(sb, 0xc8, num_symlinks);
  host::store_le<std::uint64_t>(sb, 0xd0, num_other);
  host::store_le<std::uint64_t>(sb, 0xd8, 0);            // snapshots
  host::store_le<std::uint64_t>(sb, 0xe0, alloc_count);  // blocks ever allocated
  const auto uuid = volume_uuid(context.seed, context.index);
  std::copy(reinterpret_cast<const std::byte*>(uuid.data()), reinterpret_cast<const std::byte*>(uuid.data()) + 16,
            sb.begin() + 0xf0);
  host::store_le<std::uint64_t>(sb, 0x100, base_time);  // last modified
  host::store_le<std::uint64_t>(sb, 0x108, kFsUnencrypted);
  const std::string formatted_by = "apfs-fixture 1";
  std::copy(reinterpret_cast<const std::byte*>(formatted_by.data()),
            reinterpret_cast<const std::byte*>(formatted_by.data()) + formatted_by.size(), sb.begin() + 0x110);
  host::store_le<std::uint64_t>(sb, 0x130, base_time);
  host::store_le<std::uint64_t>(sb, 0x138, xid);
  const std::string name = spec.name.substr(0, 255);
  std::copy(reinterpret_cast<const std::byte*>(name.data()), reinterpret_cast<const std::byte*>(name.data()) + name.size(),
            sb.begin() + 0x2c0);
  host::store_le<std::uint32_t>(sb, 0x3c0, 3);  // next document id
  host::store_le<std::uint16_t>(sb, 0x3c4, spec.role);
  seal_object(sb);
  return built;
}

}  // namespace vandrel::fixture
