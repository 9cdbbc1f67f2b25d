/*
 * Renders a Manifest as the JSON of OUT.manifest.json and writes it to a file. manifest_json uses
 * ordered_json, so keys come out in the order they are set and equal manifests give identical
 * text. One lambda renders the entry lists of the live tree and of each snapshot. write_manifest
 * only adds file creation and error checks around that text.
 */
#include "manifest.h"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace vandrel::fixture {

std::string manifest_json(const Manifest& manifest) {
  using nlohmann::ordered_json;
  ordered_json volumes = ordered_json::array();
  const auto entries_json = [](const std::vector<ManifestEntry>& list) {
    ordered_json entries = ordered_json::array();
    for (const auto& entry : list) {
      ordered_json xattrs = ordered_json::object();
      // Attributes keep the vector's order; a repeated name keeps its first position but takes the
      // last value.
      for (const auto& [name, xattr] : entry.xattrs) {
        xattrs[name] = ordered_json{{"size", xattr.size}, {"sha256", xattr.sha256}};
      }
      ordered_json item;
      item["path"] = entry.path;
      item["kind"] = entry.kind;
      item["size"] = entry.size;
      // Only the 12 permission bits are kept, as four octal digits: mode 0644 gives "0644" and
      // 04755 gives "4755".
      item["mode"] = fmt::format("{:04o}", entry.mode & 07777);
      item["inode"] = entry.inode;
      // A missing hash or target is written as null rather than left out, so every entry carries
      // the same keys.
      item["sha256"] = entry.sha256 ? ordered_json(*entry.sha256) : ordered_json(nullptr);
      item["target"] = entry.target ? ordered_json(*entry.target) : ordered_json(nullptr);
      item["xattrs"] = std::move(xattrs);
      entries.push_back(std::move(item));
    }
    return entries;
  };
  for (const auto& volume : manifest.volumes) {
    ordered_json item;
    item["index"] = volume.index;
    item["name"] = volume.name;
    item["caseSensitive"] = volume.case_sensitive;
    // Only encrypted volumes carry a key, so other manifests stay as they were.
    if (volume.key_hex) item["key"] = *volume.key_hex;
    if (volume.passphrase) item["passphrase"] = *volume.passphrase;
    item["entries"] = entries_json(volume.entries);
    // Only volumes with snapshots list them, so other manifests stay as they were.
    if (!volume.snapshots.empty()) {
      ordered_json snapshots = ordered_json::array();
      for (const auto& snapshot : volume.snapshots)
        snapshots.push_back(
            ordered_json{{"name", snapshot.name}, {"xid", snapshot.xid}, {"entries", entries_json(snapshot.entries)}});
      item["snapshots"] = std::move(snapshots);
    }
    volumes.push_back(std::move(item));
  }
  ordered_json root;
  root["volumes"] = std::move(volumes);
  // Two-space indent, ending with a newline.
  return root.dump(2) + "\n";
}

std::expected<void, std::string> write_manifest(const Manifest& manifest, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(fmt::format("cannot create {}", path.string()));
  out << manifest_json(manifest);
  // Flushing before the check makes a failed buffered write show up here instead of being lost
  // when the stream closes.
  out.flush();
  if (!out) return std::unexpected(fmt::format("cannot write {}", path.string()));
  return {};
}

}  // namespace vandrel::fixture
