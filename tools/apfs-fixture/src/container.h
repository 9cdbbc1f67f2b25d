#pragma once

// A whole container: block 0, the checkpoint descriptor and data areas with
// several checkpoints of rising transaction ids, the container object map,
// the space manager and every volume.

#include <cstdint>
#include <expected>
#include <string>

#include "image.h"
#include "manifest.h"
#include "model.h"

namespace vandrel::fixture {

struct BuiltContainer {
  Image image;
  Manifest manifest;
  std::uint64_t free_blocks = 0;
  std::uint32_t max_fs_tree_height = 0;
  std::uint32_t max_omap_height = 0;
};

[[nodiscard]] std::expected<BuiltContainer, std::string> build_container(const ContainerSpec& spec);

}  // namespace vandrel::fixture
