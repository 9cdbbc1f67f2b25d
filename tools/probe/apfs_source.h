#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vandrel/core/volume/session.h"
#include "vandrel/core/volume/volume.h"

namespace vandrel::probe {

// A session on SOURCE and a fresh view of the volume with index VOLUME, or the
// error text.
struct OpenedVolume {
  std::shared_ptr<core::ApfsSession> session;
  std::shared_ptr<core::ApfsVolume> volume;
};
// With a snapshot name, the view is the volume as of that snapshot.
[[nodiscard]] std::expected<OpenedVolume, std::string> open_probe_volume(
    const std::string& source, const std::string& volume_index, const std::optional<std::string>& snapshot = {});

// A volume command's arguments without "--snapshot NAME", and that name.
struct VolumeArgs {
  std::vector<std::string> positional;
  std::optional<std::string> snapshot;
};
[[nodiscard]] std::expected<VolumeArgs, std::string> parse_volume_args(std::span<const std::string> args);

// `live` itself without a snapshot name, else its view at that snapshot.
[[nodiscard]] std::expected<std::shared_ptr<core::ApfsVolume>, std::string> view_at(
    std::shared_ptr<core::ApfsVolume> live, const std::optional<std::string>& snapshot);

}  // namespace vandrel::probe
