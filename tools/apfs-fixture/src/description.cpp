/*
 * Parses the JSON container description into a ContainerSpec. parse reads the container-wide
 * settings and then each volume. parse_entries turns every entry into an EntrySpec, using
 * parse_content for file and xattr bytes and parse_compression for compression settings. A single
 * seed counter is passed by reference through all volumes and snapshots, so each entry and each
 * xattr gets the next default seed in document order. read_description loads the file and turns
 * any thrown parse or conversion error into an error message that names the path.
 */
#include "description.h"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vandrel::fixture {
namespace {

using nlohmann::json;

std::expected<std::uint16_t, std::string> parse_mode(const json& value) {
  // A number is masked to its permission bits, so the decimal 33188 (octal 100644) becomes 0644.
  // Text, by contrast, must be pure octal with nothing above 07777.
  if (value.is_number_unsigned()) return static_cast<std::uint16_t>(value.get<std::uint64_t>() & 07777);
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    std::size_t used = 0;
    // A string with no leading octal digit makes stoul throw; read_description catches that and
    // reports it with the path.
    const unsigned long mode = std::stoul(text, &used, 8);
    if (used != text.size() || mode > 07777) return std::unexpected(fmt::format("bad mode \"{}\"", text));
    return static_cast<std::uint16_t>(mode);
  }
  return std::unexpected(std::string("mode must be an octal text such as \"0644\""));
}

std::expected<std::string, std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path));
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One stream's bytes: "text", "random" (+ "seed") or "segments".
std::expected<Content, std::string> parse_content(const json& item, std::uint64_t default_seed) {
  Content content;
  // The forms are checked in this order and the first one present wins. An item with none of them
  // yields empty content.
  if (item.contains("segments")) {
    for (const auto& segment : item.at("segments")) {
      if (segment.contains("text")) {
        content.segments.push_back({Segment::Kind::literal, segment.at("text").get<std::string>(), 0, 0});
      } else if (segment.contains("random")) {
        content.segments.push_back({Segment::Kind::random,
                                    {},
                                    segment.at("random").get<std::uint64_t>(),
                                    segment.value("seed", default_seed + content.segments.size())});
      } else if (segment.contains("hole")) {
        content.segments.push_back({Segment::Kind::hole, {}, segment.at("hole").get<std::uint64_t>(), 0});
      } else {
        return std::unexpected(std::string("a segment needs \"text\", \"random\" or \"hole\""));
      }
    }
  } else if (item.contains("contentFile")) {
    auto bytes = read_whole(item.at("contentFile").get<std::string>());
    if (!bytes) return std::unexpected(bytes.error());
    content = Content::text(std::move(*bytes));
  } else if (item.contains("text")) {
    content = Content::text(item.at("text").get<std::string>());
  } else if (item.contains("random")) {
    content = Content::random(item.at("random").get<std::uint64_t>(), item.value("seed", default_seed));
  }
  return content;
}

std::expected<CompressionSpec, std::string> parse_compression(const json& item) {
  static const std::pair<const char*, Compression> kinds[] = {
      {"zlib-inline", Compression::zlib_inline}, {"zlib-fork", Compression::zlib_fork},
      {"lzvn-inline", Compression::lzvn_inline}, {"lzvn-fork", Compression::lzvn_fork},
      {"raw-inline", Compression::raw_inline},   {"lzfse-inline", Compression::lzfse_inline},
      {"lzfse-fork", Compression::lzfse_fork}};
  CompressionSpec spec;
  const std::string kind = item.at("kind").get<std::string>();
  // A name outside the table leaves kind as it started, and the check below treats an unchanged
  // Compression::none as an unknown name.
  for (const auto& [name, value] : kinds)
    if (kind == name) spec.kind = value;
  if (spec.kind == Compression::none) return std::unexpected(fmt::format("unknown compression \"{}\"", kind));
  spec.stored_chunks = item.value("stored", false);
  spec.lzfse_raw = item.value("lzfseRaw", false);
  // Each ready file is read whole and kept as one chunk, in the order listed.
  for (const auto& path : item.value("readyFiles", json::array())) {
    auto bytes = read_whole(path.get<std::string>());
    if (!bytes) return std::unexpected(bytes.error());
    spec.ready_chunks.push_back(std::move(*bytes));
  }
  return spec;
}

std::expected<EntryKind, std::string> parse_kind(const std::string& text) {
  static const std::pair<const char*, EntryKind> kinds[] = {
      {"directory", EntryKind::directory},   {"file", EntryKind::file},    {"symlink", EntryKind::symlink},
      {"hardlink", EntryKind::hard_link},    {"fifo", EntryKind::fifo},    {"chardev", EntryKind::char_device},
      {"blockdev", EntryKind::block_device}, {"socket", EntryKind::socket}};
  for (const auto& [name, kind] : kinds)
    if (text == name) return kind;
  return std::unexpected(fmt::format("unknown entry kind \"{}\"", text));
}

// The "entries" of a volume or a snapshot.
std::expected<std::vector<EntrySpec>, std::string> parse_entries(const json& items, std::uint64_t& seed) {
  std::vector<EntrySpec> entries;
  for (const auto& item : items) {
    EntrySpec entry;
    entry.path = item.at("path").get<std::string>();
    // Kind defaults to "file" when omitted.
    auto kind = parse_kind(item.value("kind", std::string("file")));
    if (!kind) return std::unexpected(kind.error());
    entry.kind = *kind;
    // Default modes: 0755 for directories and symlinks, 0644 for every other kind, unless "mode"
    // overrides them.
    entry.mode = entry.kind == EntryKind::directory || entry.kind == EntryKind::symlink ? 0755 : 0644;
    if (item.contains("mode")) {
      auto mode = parse_mode(item.at("mode"));
      if (!mode) return std::unexpected(mode.error());
      entry.mode = *mode;
    }
    // uid and gid fall back to whatever the EntrySpec starts with.
    entry.uid = item.value("uid", entry.uid);
    entry.gid = item.value("gid", entry.gid);
    entry.time_ns = item.value("timeNs", std::uint64_t{0});
    entry.target = item.value("target", std::string());
    entry.rdev = item.value("rdev", std::uint32_t{0});
    // The shared seed advances before each entry and before each of its xattrs, so inserting an
    // entry shifts the default seeds of everything after it, including entries in later volumes
    // and snapshots.
    auto content = parse_content(item, ++seed);
    if (!content) return std::unexpected(content.error());
    entry.content = std::move(*content);
    if (item.contains("compression")) {
      auto compression = parse_compression(item.at("compression"));
      if (!compression) return std::unexpected(compression.error());
      entry.compression = std::move(*compression);
    }
    for (const auto& xattr_json : item.value("xattrs", json::array())) {
      XattrSpec xattr;
      xattr.name = xattr_json.at("name").get<std::string>();
      auto value = parse_content(xattr_json, ++seed);
      if (!value) return std::unexpected(value.error());
      xattr.value = std::move(*value);
      xattr.stream = xattr_json.value("stream", false);
      entry.xattrs.push_back(std::move(xattr));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::expected<ContainerSpec, std::string> parse(const json& root) {
  ContainerSpec spec;
  // Seed defaults to 1, three checkpoints and 1024 free blocks; fan-outs default to 0.
  spec.seed = root.value("seed", std::uint64_t{1});
  spec.checkpoints = root.value("checkpoints", std::uint32_t{3});
  spec.free_blocks = root.value("freeBlocks", std::uint64_t{1024});
  spec.fs_fanout = root.value("fsFanout", std::uint32_t{0});
  spec.omap_fanout = root.value("omapFanout", std::uint32_t{0});
  // A fan-out of 1 is rejected: 0 means fill the nodes, and any other value must be at least 2.
  if (spec.fs_fanout == 1 || spec.omap_fanout == 1)
    return std::unexpected(std::string("a fan-out must be 0 or at least 2"));
  // With seed 1 the counter starts at 7919, so the first entry in the document gets default seed
  // 7920.
  std::uint64_t seed = spec.seed * 7919;
  for (const auto& volume_json : root.at("volumes")) {
    VolumeSpec volume;
    volume.name = volume_json.value("name", std::string("Volume"));
    volume.role = volume_json.value("role", std::uint16_t{0});
    volume.case_sensitive = volume_json.value("caseSensitive", false);
    volume.sealed = volume_json.value("sealed", false);
    volume.one_key = volume_json.value("oneKey", false);
    const std::string key_hex = volume_json.value("key", std::string());
    // Each pair of hex digits becomes one byte, so 64 hex characters give a 32-byte key;
    // odd-length text is refused.
    if (key_hex.size() % 2 != 0) return std::unexpected(std::string("a key is hex text"));
    for (std::size_t i = 0; i < key_hex.size(); i += 2)
      volume.key.push_back(static_cast<char>(std::stoul(key_hex.substr(i, 2), nullptr, 16)));
    volume.passphrase = volume_json.value("passphrase", std::string());
    volume.salt = volume_json.value("salt", std::string());
    volume.iterations = volume_json.value("iterations", volume.iterations);
    // A passphrase is only accepted alongside a raw key and a non-zero iteration count.
    if (!volume.passphrase.empty() && (volume.iterations == 0 || volume.key.empty()))
      return std::unexpected(std::string("a passphrase needs a key and a non-zero iteration count"));
    auto entries = parse_entries(volume_json.value("entries", json::array()), seed);
    if (!entries) return std::unexpected(entries.error());
    volume.entries = std::move(*entries);
    for (const auto& snapshot_json : volume_json.value("snapshots", json::array())) {
      SnapshotSpec snapshot;
      snapshot.name = snapshot_json.at("name").get<std::string>();
      // Snapshot entries draw on the same seed counter after the volume's live entries.
      auto snapshot_entries = parse_entries(snapshot_json.value("entries", json::array()), seed);
      if (!snapshot_entries) return std::unexpected(snapshot_entries.error());
      snapshot.entries = std::move(*snapshot_entries);
      if (snapshot_json.contains("createTimeNs"))
        snapshot.create_time_ns = snapshot_json.at("createTimeNs").get<std::uint64_t>();
      if (snapshot_json.contains("changeTimeNs"))
        snapshot.change_time_ns = snapshot_json.at("changeTimeNs").get<std::uint64_t>();
      snapshot.dataless = snapshot_json.value("dataless", false);
      snapshot.volume_name = snapshot_json.value("volumeName", std::string());
      volume.snapshots.push_back(std::move(snapshot));
    }
    spec.volumes.push_back(std::move(volume));
  }
  return spec;
}

}  // namespace

std::expected<ContainerSpec, std::string> read_description(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path));
  std::stringstream text;
  text << in.rdbuf();
  // Missing required fields, wrong JSON types and failed stoul conversions all throw inside parse,
  // and each one ends up here as a single error message.
  try {
    return parse(json::parse(text.str()));
  } catch (const std::exception& error) {
    return std::unexpected(fmt::format("{}: {}", path, error.what()));
  }
}

}  // namespace vandrel::fixture
