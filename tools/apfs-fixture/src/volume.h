#pragma once

// One volume: its file-system tree, extent-reference and snapshot trees, its
// object map and its superblock, plus the manifest entries that describe it.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "image.h"
#include "manifest.h"
#include "model.h"

namespace vandrel::fixture {

struct VolumeContext {
  std::uint32_t index = 0;  // position in the container
  std::uint64_t oid = 0;    // virtual object id of the superblock
  std::uint64_t xid = 1;    // transaction the volume was written in
  std::uint64_t seed = 1;   // UUID and default times derive from it
  std::uint32_t fs_fanout = 0;
  std::uint32_t omap_fanout = 0;
  // Container-wide counter of virtual object ids; tree nodes take theirs from it.
  std::uint64_t* next_virtual_oid = nullptr;
};

struct BuiltVolume {
  std::uint64_t superblock_paddr = 0;
  std::uint32_t fs_tree_height = 0;
  std::uint32_t omap_height = 0;
  ManifestVolume manifest;
};

// The UUID of volume `index` of a container made from `seed`.
[[nodiscard]] std::array<std::uint8_t, 16> volume_uuid(std::uint64_t seed, std::uint32_t index);

// `spec` must outlive the image: file data is read from it while writing.
[[nodiscard]] std::expected<BuiltVolume, std::string> build_volume(Image& image, const VolumeSpec& spec,
                                                                   const VolumeContext& context);

}  // namespace vandrel::fixture
