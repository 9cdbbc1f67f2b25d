#pragma once

// What a fixture container holds, before any block is laid out. Profiles and
// JSON descriptions both produce a ContainerSpec; the builders turn it into
// blocks and the manifest describes it back.
//
// Compressed files, encrypted volumes (given their key directly, or through
// keybags and a passphrase), sealed volumes and snapshots are written:
// volume_records.cpp makes every per-entry record, volume.cpp every
// per-volume tree and keybag.cpp the keybags, so each lands in one place.

#include <cstdint>
#include <expected>
#include <optional>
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
  std::string literal;       // Kind::literal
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
  [[nodiscard]] std::expected<std::string, std::string> sha256_hex() const;

  static Content text(std::string bytes);
  static Content random(std::uint64_t length, std::uint64_t seed);
};

// How a regular file's data is kept: in extents, or compressed in its
// "com.apple.decmpfs" attribute (the inline kinds) or resource fork.
enum class Compression { none, zlib_inline, zlib_fork, lzvn_inline, lzvn_fork, raw_inline, lzfse_inline, lzfse_fork };

struct CompressionSpec {
  Compression kind = Compression::none;
  // The inline payload, or every other chunk of a fork (the first included),
  // kept uncompressed behind its marker byte.
  bool stored_chunks = false;
  bool lzfse_raw = false;  // LZFSE from a stored "bvx-" block instead of an LZVN "bvxn" block
  // Compressed chunks made elsewhere (real vectors), one per 64 KiB of the
  // content (one payload for an inline kind), used as they are.
  std::vector<std::string> ready_chunks;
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
  CompressionSpec compression;  // regular files
};

// One snapshot: the volume's whole tree as it was then. Each snapshot's tree
// is written at a transaction of its own, older than the live tree's and
// older than every later snapshot's, under the same root object id, with its
// own copy of the volume superblock.
struct SnapshotSpec {
  std::string name;
  std::vector<EntrySpec> entries;
  std::optional<std::uint64_t> create_time_ns;  // derived from the seed when absent; 0 is kept
  std::optional<std::uint64_t> change_time_ns;
  bool dataless = false;
  std::string volume_name;  // the name in the snapshot's superblock; the volume's when empty
};

struct VolumeSpec {
  std::string name;
  std::uint16_t role = 0;
  bool case_sensitive = false;
  std::vector<EntrySpec> entries;
  // AES-XTS volume key (32 or 64 bytes); empty for a volume without
  // encryption. Tree nodes and file extents are encrypted with it.
  std::string key;
  bool one_key = false;                 // every extent encrypted with crypto id 0 (tweak: its block)
  bool sealed = false;                  // file extents in a file-extent tree of their own
  std::vector<SnapshotSpec> snapshots;  // oldest first
  // With a passphrase, `key` is also kept wrapped in keybags: the container
  // keybag holds it under a key-encryption key, which the volume keybag holds
  // wrapped under PBKDF2 of the passphrase with this salt (empty: one from
  // the seed) and iteration count.
  std::string passphrase;
  std::string salt;
  std::uint32_t iterations = 1000;
};

struct ContainerSpec {
  std::uint64_t seed = 1;            // UUIDs and times derive from it
  std::uint32_t checkpoints = 3;     // checkpoints of rising transaction ids
  std::uint64_t free_blocks = 1024;  // unused blocks left at the end
  std::uint32_t fs_fanout = 0;       // most entries per file-system tree node (0: as many as fit)
  std::uint32_t omap_fanout = 0;     // most entries per object-map node (0: as many as fit)
  std::vector<VolumeSpec> volumes;
};

}  // namespace vandrel::fixture
