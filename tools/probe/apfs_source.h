#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vandrel/core/volume/session.h"
#include "vandrel/core/volume/volume.h"

namespace vandrel::probe {

// A session on SOURCE and a fresh view of the volume with index VOLUME, or the
// error text.
struct OpenedVolume {
  std::shared_ptr<core::ApfsSession> session;
  std::shared_ptr<core::ApfsVolume> volume;
};
[[nodiscard]] std::expected<OpenedVolume, std::string> open_probe_volume(const std::string& source,
                                                                        const std::string& volume_index);

}  // namespace vandrel::probe
