/*
 * Helpers for slash-separated volume paths: spelling a path the volume's way, taking its parent,
 * joining a folder and a name, and checking a single entry name.
 */
#include "vandrel/app/overlay/overlay_paths.h"

#include <fmt/format.h>

#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/utf8.h"

namespace vandrel::app {

std::string canonical_apfs_path(std::string_view path) { return core::literal_apfs_path(path); }

std::string parent_apfs(std::string_view path) {
  const std::string canonical = canonical_apfs_path(path);
  const std::size_t slash = canonical.rfind('/');
  // A slash at 0 or none gives the root: "/a" gives "/", while "/a/b" gives "/a".
  if (slash == 0 || slash == std::string::npos) return "/";
  return canonical.substr(0, slash);
}

std::expected<void, std::string> validate_entry_name(std::string_view name) {
  // Trimmed first, so a name of only spaces or " .. " is refused; the NUL check looks at the
  // untrimmed name.
  const std::string_view trimmed = host::trim_white_space(name);
  if (trimmed.empty() || trimmed == "." || trimmed == ".." || trimmed.find_first_of("/\\") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("Geçersiz dosya/klasör adı: '{}'", host::to_valid_utf8(name)));
  return {};
}

std::string join_apfs(std::string_view folder, std::string_view name) {
  const std::string base = canonical_apfs_path(folder);
  // The root's slash is not doubled: "/" and "x" give "/x".
  return base == "/" ? fmt::format("/{}", name) : fmt::format("{}/{}", base, name);
}

}  // namespace vandrel::app
