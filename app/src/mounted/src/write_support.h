#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "path_shield.h"
#include "vandrel/host/host_dir.h"

// Small pieces shared by the export and the writes of mounted sessions.

namespace vandrel::app::internal {

// `path` of the volume at `index`, through the shield.
[[nodiscard]] std::expected<ShieldedPath, std::string> shield_at(const std::vector<MountedVolumeEntry>& volumes,
                                                                 std::uint64_t index, std::string_view path,
                                                                 FinalLink final_link);

// The text of a host failure beneath a volume's root: the shield's refusal
// when the path turned out to lead outside, else the system's text.
[[nodiscard]] std::string host_text(const host::HostError& error);

// A destructive operation acts only on the entry named exactly as listed: a
// path that matched only once blanks were trimmed or "\" read as "/" is
// refused.
[[nodiscard]] std::expected<void, std::string> require_exact(std::string_view given, const ShieldedPath& path);

// An entry below the root, reached as a name in its open folder.
struct EntryInFolder {
  host::HostDir folder;
  std::string name;
};

// The folder holding the (non-root) entry, opened beneath the root without
// following a link, and the entry's name.
[[nodiscard]] std::expected<EntryInFolder, std::string> entry_in_folder(const ShieldedPath& path);

}  // namespace vandrel::app::internal
