#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vandrel::app {

// Path helpers of the staged writes (the overlay and the writes on mounted
// volumes share them).
//
// Volume paths are taken as listings hand them out: split at "/" only, empty
// and "." parts dropped and ".." taking the previous part away, so a name
// with surrounding blanks, a backslash or a control character stays the name
// it is (`core::literal_apfs_path`).

// The refusal of a new name that the folder already shows ("{}" the name as
// given); the writes on mounted volumes give the same text.
inline constexpr std::string_view kNameTaken = "'{}' adında bir öğe zaten var.";

// The canonical form of a volume path as described above; never empty,
// always absolute.
[[nodiscard]] std::string canonical_apfs_path(std::string_view path);

// The parent folder of a path in canonical form; "/" for the root and for
// the root's children.
[[nodiscard]] std::string parent_apfs(std::string_view path);

// Checks a new entry name: refused when, trimmed of white space, it is empty,
// "." or "..", or holds "/", "\" or a NUL byte. The name itself (untrimmed)
// is what callers then use.
[[nodiscard]] std::expected<void, std::string> validate_entry_name(std::string_view name);

// The child `name` (as given) of the folder (canonical form).
[[nodiscard]] std::string join_apfs(std::string_view folder, std::string_view name);

}  // namespace vandrel::app
