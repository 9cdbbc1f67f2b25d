#pragma once

// What a fixture container holds, before any block is laid out. Profiles and
// JSON descriptions both produce a ContainerSpec; the builders turn it into
// blocks and the manifest describes it back.
//
// Compressed files (a decmpfs attribute, maybe a resource fork), encrypted
// volumes (crypto ids on extents, keybags) and snapshots (snapshot metadata
// records, object-map snapshots) are not written yet. They fit as further
// fields here: volume_records.cpp makes every per-entry record and
// volume.cpp every per-volume tree, so each lands in one place.

#include <cstdint>
#include <string>
#include <vector>

namespace vandrel::fixture {

inline constexpr std::uint32_t kBlockSize = 4096;

// One run of a file's or attribute's bytes. Holes must start and end on a
// block boundary (except at the end of the stream) so that they become
// extents without a physical block.
struct Segment {
  enum class Kind { literal, random, hole };
  Kind kind = Kind::literal;
  std::string literal;      // Kind::literal
  std::uint64_t length = 0;  // Kind::random and Kind::hole
  std::uint64_t seed = 0;    // Kind::random
};

// The bytes of a data stream, produced on demand so that a gigabyte file never
// sits in memory.
struct Content {
  std::vector<Segment> segments;

  [[nodiscard]] std::uint64_t size() const;
  [[nodiscard]] bool empty() const { return size() == 0; }
  // Fills `out` with the bytes at [offset, offset + out.size()); holes and
  // bytes past the end read as zero.
  void read(std::uint64_t offset, char* out, std::size_t length) const;
  [[nodiscard]] std::string sha256_hex() const;

  static Content text(std::string bytes);
  static Content random(std::uint64_t length, std::uint64_t seed);
};

enum class EntryKind { directory, file, symlink, hard_link, fifo, char_device, block_device, socket };

struct XattrSpec {
  std::string name;
  Content value;
  bool stream = false;  // kept in a data stream even when it would fit inline
};

struct EntrySpec {
  std::string path;  // absolute, "/"-separated, parents listed first
  EntryKind kind = EntryKind::file;
  std::uint16_t mode = 0644;  // permission bits only
  std::uint32_t uid = 501;
  std::uint32_t gid = 20;
  std::uint64_t time_ns = 0;  // creation time; the others are derived from it
  Content content;            // regular files
  std::string target;         // symlink target, or the path a hard link names
  std::uint32_t rdev = 0;     // device nodes
  std::vector<XattrSpec> xattrs;
};

struct VolumeSpec {
  std::string name;
  std::uint16_t role = 0;
  bool case_sensitive = false;
  std::vector<EntrySpec> entries;
};

struct ContainerSpec {
  std::uint64_t seed = 1;           // UUIDs and times derive from it
  std::uint32_t checkpoints = 3;    // checkpoints of rising transaction ids
  std::uint64_t free_blocks = 1024;  // unused blocks left at the end
  std::uint32_t fs_fanout = 0;      // most entries per file-system tree node (0: as many as fit)
  std::uint32_t omap_fanout = 0;    // most entries per object-map node (0: as many as fit)
  std::vector<VolumeSpec> volumes;
};

}  // namespace vandrel::fixture
