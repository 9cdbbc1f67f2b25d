#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/host/host_dir.h"

namespace vandrel::app::internal {

inline constexpr std::string_view kLinkLeadsOutside = "Güvenlik kalkanı: Sembolik bağ APFS birimi dışına yönleniyor.";
inline constexpr std::string_view kTargetLeadsOutside = "Güvenlik kalkanı: Hedef yol bağlı APFS birimi dışına taşıyor.";

// What an operation does with a final symbolic link: describe the link
// itself (details), or follow it (listing, walking, reading), which is only
// allowed while its target stays inside the volume.
enum class FinalLink { kDescribe, kFollow };

// A volume path the shield accepted, ready to be opened beneath the volume's
// root. `beneath` names it relative to the root through the canonical forms
// of its existing folders (the final link too when it is followed), so opening
// it needs no symbolic link: one planted after the check makes the open fail.
struct ShieldedPath {
  ResolvedPath resolved;
  host::HostDir root;  // the volume's root, opened by descriptor
  std::string beneath;
  // kRefuse, except for a followed link whose target does not exist yet: the
  // kernel then follows it beneath the root, or refuses it.
  host::Links links = host::Links::kRefuse;
};

[[nodiscard]] std::expected<ShieldedPath, std::string> shield_path(const MountedVolumeEntry& volume,
                                                                   std::string_view path, FinalLink final_link);

// A path relative to a folder with `name` added; `name` alone for the
// folder itself ("").
[[nodiscard]] std::string join_relative(std::string_view parent, std::string_view name);

// The text of an open beneath the root that failed: the shield's refusal for
// a path that turned out to lead outside, else nothing (the caller words the
// host's error as its operation does).
[[nodiscard]] std::optional<std::string> shield_refusal_of(const host::HostError& error);

// The entry itself, opened O_PATH without following a final link.
[[nodiscard]] host::HostResult<host::UniqueFd> open_entry(const ShieldedPath& path);
// The folder, following a final link that the shield allowed.
[[nodiscard]] host::HostResult<host::HostDir> open_folder(const ShieldedPath& path);

}  // namespace vandrel::app::internal
