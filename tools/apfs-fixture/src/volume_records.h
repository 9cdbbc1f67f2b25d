#pragma once

// Turns a volume's entries into file-system tree records: inodes, directory
// records, attributes, data streams and their extents, sibling links. Also
// gives the extent-reference records and the manifest of what was written.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "btree.h"
#include "image.h"
#include "manifest.h"
#include "model.h"

namespace vandrel::fixture {

struct VolumeRecords {
  std::vector<Record> records;         // in file-system tree key order
  std::vector<Record> extent_refs;     // in extent-reference tree key order
  std::vector<Record> sealed_extents;  // a sealed volume's file extents, in key order
  std::uint64_t next_oid = 0;          // first object id not handed out
  std::uint64_t num_files = 0;
  std::uint64_t num_directories = 0;
  std::uint64_t num_symlinks = 0;
  std::uint64_t num_other = 0;
  ManifestVolume manifest;
};

// The records of `entries` (the volume's own, or a snapshot's) in a volume
// made as `spec` says. Data blocks are allocated from `image` as streams are
// laid out; `entries` must outlive the image, which reads file data from them.
[[nodiscard]] std::expected<VolumeRecords, std::string> make_volume_records(Image& image, const VolumeSpec& spec,
                                                                            const std::vector<EntrySpec>& entries,
                                                                            std::uint32_t index,
                                                                            std::uint64_t base_time);

}  // namespace vandrel::fixture
