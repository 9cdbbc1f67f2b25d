#pragma once

// The description of a written image that tests compare readers with: every
// entry below each volume's root, as OUT.manifest.json.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::fixture {

struct ManifestXattr {
  std::uint64_t size = 0;
  std::string sha256;
};

struct ManifestEntry {
  std::string path;
  std::string kind;  // "directory", "file", "symlink" or "other"
  std::uint64_t size = 0;
  std::uint16_t mode = 0;  // permission bits
  std::uint64_t inode = 0;
  std::optional<std::string> sha256;  // regular files
  std::optional<std::string> target;  // symbolic links
  std::vector<std::pair<std::string, ManifestXattr>> xattrs;
};

struct ManifestSnapshot {
  std::string name;
  std::uint64_t xid = 0;
  std::vector<ManifestEntry> entries;
};

struct ManifestVolume {
  std::uint32_t index = 0;
  std::string name;
  bool case_sensitive = false;
  std::optional<std::string> key_hex;     // the volume key of an encrypted volume
  std::optional<std::string> passphrase;  // a test fixture's known passphrase, when its keybags have one
  std::vector<ManifestEntry> entries;
  std::vector<ManifestSnapshot> snapshots;  // oldest first
};

struct Manifest {
  std::vector<ManifestVolume> volumes;
};

[[nodiscard]] std::string manifest_json(const Manifest& manifest);
[[nodiscard]] std::expected<void, std::string> write_manifest(const Manifest& manifest,
                                                              const std::filesystem::path& path);

}  // namespace vandrel::fixture
