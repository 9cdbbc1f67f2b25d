#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::os {

// The checksum list a release folder carries and the kit writes: lines of 64
// lower-case hexadecimal digits, two spaces and a path, as sha256sum prints.
inline constexpr std::string_view kChecksumFile = "SHA256SUMS";

// Writes the portable access kit into `destination`, an absolute path (a
// relative one is refused) created with its missing parents:
// "README-Vandrel.md", "Open-APFS-Windows.ps1" and "open-apfs-linux.sh"
// (mode 0755), each through an exclusive temporary that
// is renamed over an existing regular file; then, when a release folder is
// found, its Windows and Linux programs, each copied only when its SHA-256
// matches the release folder's own SHA256SUMS, and last a SHA256SUMS of the
// copied programs, which the two scripts check before they run one. Returns
// the written paths in the order of writing; a failure of one of the three
// texts is the reply, a release program that is missing, unlisted or does
// not match is skipped.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> generate_portable_kit(
    const std::filesystem::path& destination);

// The release folder: VANDREL_DIST_DIR when it names a folder, else a folder
// "dist-releases" in the program's own path or one of its first five
// ancestors; nothing when there is none.
[[nodiscard]] std::optional<std::filesystem::path> find_local_dist_releases();

}  // namespace vandrel::os
