#pragma once

#include <string>
#include <string_view>

namespace vandrel::core {

// The canonical absolute form of a path inside a volume: surrounding white
// space trimmed, backslashes as slashes, empty and "." parts dropped, ".."
// removing the previous part (never above "/"); "/" when nothing is left.
[[nodiscard]] std::string normalize_apfs_path(std::string_view text);

// The parts of a path taken as it stands: split at "/" only, empty and "."
// parts dropped and ".." removing the previous part. No trimming and no
// backslash rewriting, so a stored name with surrounding blanks, control
// characters or a backslash can be named exactly. "/" when nothing is left.
[[nodiscard]] std::string literal_apfs_path(std::string_view text);

// Whether a name stored on disk can stand as one part of a path: not empty,
// not "." or "..", and without "/". Others are left out of listings and paths
// so a crafted name cannot make a path that names another entry.
[[nodiscard]] bool is_usable_name(std::string_view name);

// `parent` + "/" + `name`, or "/" + `name` under the root.
[[nodiscard]] std::string join_apfs_path(std::string_view parent, std::string_view name);

}  // namespace vandrel::core
