/*
 * Turns the entry list of one volume, or of one of its snapshots, into sorted file-system tree
 * records, extent-reference records and a manifest. A first pass checks each path and builds a
 * tree of Node values. It gives every non-link entry a fresh inode number and lets each hard link
 * share the inode of the file it names. Sibling ids are then counted on from the last inode number
 * for every inode with several names. A second pass emits the two fixed directories and then each
 * node's inode, directory record, attributes and data streams. Streams are laid out in the image
 * through add_stream, and the same counter supplies attribute stream ids. Records are sorted last,
 * and the first unused id is returned so the caller can keep numbering.
 */
#include "volume_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "compress.h"
#include "data_stream.h"
#include "fs_records.h"

namespace vandrel::fixture {
namespace {

// Fixed ids: the root and private directories hang under id 1, and user inodes are numbered from
// 16 upward.
constexpr std::uint64_t kRootParentId = 1;
constexpr std::uint64_t kRootDirId = 2;
constexpr std::uint64_t kPrivateDirId = 3;
constexpr std::uint64_t kFirstUserId = 16;
// An attribute value longer than this, or one flagged as a stream, is written as a data stream
// instead of inline.
constexpr std::size_t kMaxInlineXattr = 3804;
// Checked at entry parsing; with the NUL appended before writing, the inline value is at most 1024
// bytes.
constexpr std::size_t kMaxSymlinkTarget = 1023;
// Type bits of the inode mode; shifted right by 12 they also give the directory-record type, e.g.
// 0x4000 >> 12 = 4, the literal used for the two fixed directories.
constexpr std::uint16_t kModeDir = 0x4000;
constexpr std::uint16_t kModeFile = 0x8000;
constexpr std::uint16_t kModeLink = 0xA000;
constexpr std::uint16_t kModeFifo = 0x1000;
constexpr std::uint16_t kModeChr = 0x2000;
constexpr std::uint16_t kModeBlk = 0x6000;
constexpr std::uint16_t kModeSock = 0xC000;
// ORed into bsd_flags of every file written in decmpfs form.
constexpr std::uint32_t kBsdCompressed = 0x20;
// Compressed fixture files are made in memory; they are small by design.
constexpr std::uint64_t kMaxCompressedFile = std::uint64_t{64} << 20;

// Index 0 of the node vector is the root; children holds indices into that same vector, not inode
// numbers.
struct Node {
  const EntrySpec* spec = nullptr;  // null for the root
  std::uint64_t id = 0;             // inode number
  std::uint64_t parent = 0;
  std::string name;
  std::vector<std::size_t> children;
};

// places is filled in entry order, so a file's own name is first and its hard links follow;
// sibling_ids runs parallel to places and stays empty for an inode with one name.
struct Links {
  std::vector<std::pair<std::uint64_t, std::string>> places;  // (parent id, name) of each link
  std::vector<std::uint64_t> sibling_ids;
};

// Paths are already known to start with '/' and not end with one, so "/a/b" gives "/a" and "/a"
// (slash at 0) gives "/".
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// ICU full case folding, so two names that differ only in case collide in names_in_dir on a
// case-insensitive volume; the unfolded name is what goes into the records.
std::string fold_name(const std::string& name, bool case_insensitive) {
  if (!case_insensitive) return name;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  text.foldCase(U_FOLD_CASE_DEFAULT);
  std::string folded;
  text.toUTF8String(folded);
  return folded;
}

// A hard link gets the regular-file type because it shares a file's inode.
std::uint16_t mode_type(EntryKind kind) {
  switch (kind) {
    case EntryKind::directory:
      return kModeDir;
    case EntryKind::file:
    case EntryKind::hard_link:
      return kModeFile;
    case EntryKind::symlink:
      return kModeLink;
    case EntryKind::fifo:
      return kModeFifo;
    case EntryKind::char_device:
      return kModeChr;
    case EntryKind::block_device:
      return kModeBlk;
    case EntryKind::socket:
      return kModeSock;
  }
  // Reached only by a value outside the enumerators.
  return kModeFile;
}

// Hard links are reported as "file", so manifest readers treat every link path as a readable file.
std::string kind_text(EntryKind kind) {
  switch (kind) {
    case EntryKind::directory:
      return "directory";
    case EntryKind::file:
    case EntryKind::hard_link:
      return "file";
    case EntryKind::symlink:
      return "symlink";
    default:
      return "other";
  }
}

}  // namespace

// entries must list each parent before its children and each hard-linked file before its links.
std::expected<VolumeRecords, std::string> make_volume_records(Image& image, const VolumeSpec& spec,
                                                              const std::vector<EntrySpec>& entries,
                                                              std::uint32_t index, std::uint64_t base_time) {
  const bool case_insensitive = !spec.case_sensitive;

  // Directory tree, in the order the entries are given.
  std::vector<Node> nodes(1);
  nodes[0].id = kRootDirId;
  nodes[0].parent = kRootParentId;
  nodes[0].name = "root";
  // Full path to node index; lookups in it see only entries already processed, which enforces
  // parent-first order.
  std::map<std::string, std::size_t> by_path{{"/", 0}};
  std::map<std::uint64_t, Links> links;           // inode -> its hard links (first is the file itself)
  std::map<std::string, std::uint64_t> file_ids;  // path of a regular file -> inode
  // Pairs of parent node index and folded name, to reject duplicates within one directory.
  std::set<std::pair<std::size_t, std::string>> names_in_dir;
  std::uint64_t next_id = kFirstUserId;

  for (const auto& entry : entries) {
    // Requires at least "/x": a leading slash, a non-empty name, and no trailing slash.
    if (entry.path.size() < 2 || entry.path[0] != '/' || entry.path.back() == '/')
      return std::unexpected(fmt::format("bad entry path \"{}\"", entry.path));
    // The target is kept inline in an attribute, so it must fit one.
    if (entry.kind == EntryKind::symlink && (entry.target.empty() || entry.target.size() > kMaxSymlinkTarget))
      return std::unexpected(
          fmt::format("symlink \"{}\" needs a target of 1 to {} bytes", entry.path, kMaxSymlinkTarget));
    const auto parent_it = by_path.find(parent_of(entry.path));
    if (parent_it == by_path.end())
      return std::unexpected(fmt::format("parent of \"{}\" is not listed before it", entry.path));
    const std::size_t parent = parent_it->second;
    // Index 0 is the root, whose spec is null, so it is skipped before spec is dereferenced.
    if (parent != 0 && nodes[parent].spec->kind != EntryKind::directory)
      return std::unexpected(fmt::format("parent of \"{}\" is not a directory", entry.path));
    const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
    // Names are limited to 1 to 254 bytes.
    if (name.empty() || name.size() > 254) return std::unexpected(fmt::format("bad name in \"{}\"", entry.path));
    if (!names_in_dir.emplace(parent, fold_name(name, case_insensitive)).second)
      return std::unexpected(fmt::format("\"{}\" is listed twice", entry.path));

    Node node;
    node.spec = &entry;
    node.parent = nodes[parent].id;
    node.name = name;
    // file_ids holds only regular files, so a link to a link, or to a file listed later, is
    // rejected here.
    if (entry.kind == EntryKind::hard_link) {
      const auto target = file_ids.find(entry.target);
      if (target == file_ids.end())
        return std::unexpected(fmt::format(
            "hard link \"{}\" names \"{}\", which is not a regular file listed before it", entry.path, entry.target));
      // No new id is taken: entries dir, file, link become 16, 17 and 17.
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
    const std::size_t node_index = nodes.size() - 1;
    nodes[parent].children.push_back(node_index);
    // Non-directories are recorded too, so a child listed under them is rejected by the kind check
    // above instead of "not listed before it".
    by_path[entry.path] = node_index;
  }

  // Sibling ids continue after the last inode number; links is ordered by inode, so numbering is
  // reproducible. Example: with inodes up to 17 and file 17 having two names, its sibling ids are
  // 18 and 19.
  std::uint64_t next_oid = next_id;
  for (auto& [id, link] : links) {
    if (link.places.size() > 1)
      for (std::size_t i = 0; i < link.places.size(); ++i) link.sibling_ids.push_back(next_oid++);
  }

  VolumeRecords out;
  auto& records = out.records;
  auto& extent_refs = out.extent_refs;
  out.manifest.index = index;
  out.manifest.name = spec.name;
  out.manifest.case_sensitive = spec.case_sensitive;
  // The raw key is stored as lowercase hex, two digits per byte, e.g. byte 0xAB becomes "ab".
  if (!spec.key.empty()) {
    std::string hex;
    for (const char c : spec.key) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
    out.manifest.key_hex = std::move(hex);
  }
  if (!spec.passphrase.empty()) out.manifest.passphrase = spec.passphrase;

  // This check runs after the manifest fields are filled, but a failure returns before any of them
  // is used.
  if (!spec.key.empty() && spec.key.size() != 32 && spec.key.size() != 64)
    return std::unexpected(fmt::format("volume \"{}\": a key is 32 or 64 bytes", spec.name));
  const StreamCrypto crypto{spec.key, spec.one_key};
  // Lays out one stream in the image. For a sealed volume its file extents go to sealed_extents;
  // otherwise they go to the tree records. Its physical runs go to the extent-reference records.
  // Only file streams get a reference-count record, set to 1. The layout is returned for its
  // allocated and sparse sizes.
  auto add_stream = [&](const Content& content, std::uint64_t stream_id, const std::string& what,
                        bool is_xattr) -> std::expected<StreamLayout, std::string> {
    auto layout = lay_out_stream(image, content, stream_id, what, spec.key.empty() ? nullptr : &crypto);
    if (!layout) return layout;
    for (const ExtentPlace& extent : layout->extents) {
      if (spec.sealed) {
        out.sealed_extents.push_back(sealed_extent_record(stream_id, extent.logical, extent.length, extent.physical));
      } else {
        records.push_back(
            file_extent_record(stream_id, extent.logical, extent.length, extent.physical, extent.crypto_id));
      }
    }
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
    // The root counts its top-level entries as children and the private directory has none; both
    // are parented by id 1 with base_time for all four times.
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

  // The n-th appearance of an inode in node order takes sibling_ids[n]. Nodes come in entry order,
  // as places did, so each name gets the sibling id whose link record carries that same parent and
  // name.
  std::map<std::uint64_t, std::size_t> link_seen;        // inode -> links placed so far
  std::map<std::uint64_t, ManifestEntry> file_manifest;  // first link's entry, copied for later links
  for (std::size_t n = 1; n < nodes.size(); ++n) {
    const Node& node = nodes[n];
    const EntrySpec& entry = *node.spec;
    // The default time is spread by node index, e.g. node 2 gets base_time + 2'000'000'014 ns.
    const std::uint64_t time = entry.time_ns != 0 ? entry.time_ns : base_time + n * 1'000'000'007ULL;
    // For example, a symlink's 0xA000 >> 12 gives type 10.
    const std::uint16_t dt_type = mode_type(entry.kind) >> 12;

    // A hard link adds only a directory record; the inode was written once with its file. Its
    // manifest entry is a copy of the file's, and at() cannot miss because the file came earlier.
    if (entry.kind == EntryKind::hard_link) {
      const Links& link = links[node.id];
      const std::size_t which = link_seen[node.id]++;
      records.push_back(
          dir_record(node.parent, node.name, case_insensitive, node.id, time, dt_type, link.sibling_ids.at(which)));
      ManifestEntry item = file_manifest.at(node.id);
      item.path = entry.path;
      out.manifest.entries.push_back(std::move(item));
      continue;
    }

    InodeFields inode;
    inode.id = node.id;
    inode.parent_id = node.parent;
    inode.private_id = node.id;
    inode.create_time = time;
    // The fixed offsets make all four inode times differ from each other.
    inode.mod_time = time + 250'000'000ULL;
    inode.change_time = time + 500'000'000ULL;
    inode.access_time = time + 750'000'001ULL;
    inode.uid = entry.uid;
    inode.gid = entry.gid;
    // Only the permission bits 07777 of the spec's mode are kept; the type bits come from the
    // kind.
    inode.mode = static_cast<std::uint16_t>(mode_type(entry.kind) | (entry.mode & 07777));
    inode.name = node.name;
    ManifestEntry item;
    item.path = entry.path;
    item.kind = kind_text(entry.kind);
    item.mode = entry.mode & 07777;
    item.inode = node.id;

    std::optional<std::uint64_t> sibling;
    std::vector<XattrSpec> compressed_xattrs;
    switch (entry.kind) {
      case EntryKind::directory:
        // Counts every direct child of any kind, including hard links.
        inode.nchildren_or_nlink = static_cast<std::int32_t>(node.children.size());
        ++out.num_directories;
        break;
      case EntryKind::file: {
        const Links& link = links[node.id];
        // The link count is the number of names; a sibling id is written only when there are two
        // or more.
        inode.nchildren_or_nlink = static_cast<std::int32_t>(link.places.size());
        if (link.places.size() > 1) sibling = link.sibling_ids.at(link_seen[node.id]++);
        const std::uint64_t size = entry.content.size();
        // A compressed file is read whole into memory, capped at 64 MiB. make_decmpfs yields the
        // decmpfs blob and maybe a resource fork, and these become attributes instead of a data
        // stream.
        if (entry.compression.kind != Compression::none) {
          if (size > kMaxCompressedFile)
            return std::unexpected(
                fmt::format("{}: a compressed file holds at most {} bytes", entry.path, kMaxCompressedFile));
          std::string data(size, '\0');
          entry.content.read(0, data.data(), data.size());
          auto form = make_decmpfs(data, entry.compression);
          if (!form) return std::unexpected(fmt::format("{}: {}", entry.path, form.error()));
          inode.bsd_flags |= kBsdCompressed;
          // As macOS does: the inode keeps the uncompressed size, which walks
          // that read no attribute go by.
          inode.uncompressed_size = size;
          // The no-resource-fork flag is set only when the compressed form keeps its data inside
          // decmpfs.
          if (!form->fork) inode.internal_flags |= kInodeNoResourceFork;
          compressed_xattrs.push_back({"com.apple.decmpfs", Content::text(std::move(form->decmpfs)), false});
          if (form->fork) compressed_xattrs.push_back({"com.apple.ResourceFork", Content::text(*form->fork), true});
        } else if (size > 0) {
          inode.internal_flags |= kInodeNoResourceFork;
          // A plain file's stream id is its inode number.
          auto layout = add_stream(entry.content, node.id, entry.path, false);
          if (!layout) return std::unexpected(layout.error());
          inode.dstream = DataStream{size, layout->alloced};
          if (layout->sparse_bytes > 0) {
            inode.sparse_bytes = layout->sparse_bytes;
            inode.internal_flags |= kInodeIsSparse;
          }
        } else {
          inode.internal_flags |= kInodeNoResourceFork;
        }
        item.size = size;
        // The digest is of the uncompressed content, whichever form the file is stored in.
        auto digest = entry.content.sha256_hex();
        if (!digest) return std::unexpected(digest.error());
        item.sha256 = *std::move(digest);
        ++out.num_files;
        break;
      }
      case EntryKind::symlink:
        item.target = entry.target;
        ++out.num_symlinks;
        break;
      case EntryKind::char_device:
      case EntryKind::block_device:
        inode.rdev = entry.rdev;
        ++out.num_other;
        break;
      default:
        ++out.num_other;
        break;
    }
    records.push_back(inode_record(inode));
    records.push_back(dir_record(node.parent, node.name, case_insensitive, node.id, time, dt_type, sibling));

    // Stream attributes are written from the EntrySpec later, so take pointers
    // into it; the symlink target is always inline and read right away.
    const XattrSpec symlink_target{"com.apple.fs.symlink", Content::text(entry.target + std::string(1, '\0')), false};
    std::vector<const XattrSpec*> xattrs;
    if (entry.kind == EntryKind::symlink) xattrs.push_back(&symlink_target);
    for (const auto& xattr : entry.xattrs) xattrs.push_back(&xattr);
    // Kept by the image: a stream's data is read from its Content while the
    // image is written.
    for (auto& xattr : compressed_xattrs) xattrs.push_back(&image.keep(std::move(xattr)));
    // Names are compared exactly, not case-folded, within one inode.
    std::set<std::string> xattr_names;
    for (const XattrSpec* xattr_pointer : xattrs) {
      const XattrSpec& xattr = *xattr_pointer;
      if (xattr.name.empty() || xattr.name.size() > 254 || !xattr_names.insert(xattr.name).second)
        return std::unexpected(fmt::format("{}: bad or repeated attribute name \"{}\"", entry.path, xattr.name));
      const std::uint64_t size = xattr.value.size();
      // For example, a 5000-byte value, or any value flagged as a stream such as the resource
      // fork, takes a new id from next_oid and is laid out as a stream.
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
      auto digest = xattr.value.sha256_hex();
      if (!digest) return std::unexpected(digest.error());
      item.xattrs.emplace_back(xattr.name, ManifestXattr{size, *std::move(digest)});
    }
    // Saved after its attributes are added, so later hard links copy the attributes into their
    // manifest entries too.
    if (entry.kind == EntryKind::file) file_manifest[node.id] = item;
    out.manifest.entries.push_back(std::move(item));
  }

  // Sibling links and their map, for inodes with more than one name.
  for (const auto& [id, link] : links) {
    for (std::size_t i = 0; i < link.sibling_ids.size(); ++i) {
      records.push_back(sibling_link_record(id, link.sibling_ids[i], link.places[i].first, link.places[i].second));
      records.push_back(sibling_map_record(link.sibling_ids[i], id));
    }
  }

  // Stable sort keeps generation order for equal keys. After sorting, a neighbour pair that is not
  // strictly increasing can only mean equal keys.
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return fs_key_less(a.key, b.key); });
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (!fs_key_less(records[i - 1].key, records[i].key))
      return std::unexpected(fmt::format("volume \"{}\": two records share a key (a name hash collision?)", spec.name));
  }

  // Extent references are sorted too, but not checked for duplicates.
  std::sort(extent_refs.begin(), extent_refs.end(),
            [](const Record& a, const Record& b) { return fs_key_less(a.key, b.key); });
  // The caller continues allocating ids from here.
  out.next_oid = next_oid;
  return out;
}

}  // namespace vandrel::fixture
