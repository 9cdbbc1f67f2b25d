#include "path_shield.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <deque>

#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/os_error.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"

namespace vandrel::app {
namespace internal {
namespace {

std::string shown(const std::filesystem::path& path) { return host::to_valid_utf8(path.native()); }

// The path with every symbolic link, "." and ".." resolved, or the errno.
std::expected<std::string, int> canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Errors that mean "nothing stands there", as opposed to "cannot look".
bool is_absent(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

// Whole components: /Volumes/Data holds /Volumes/Data/x but not /Volumes/Data2.
bool lies_under(std::string_view path, std::string_view root) {
  if (root == "/") return path.starts_with('/');
  return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

// `path` (which lies under `root`) relative to it; "" for the root itself.
std::string relative_to(std::string_view path, std::string_view root) {
  if (path.size() <= root.size()) return {};
  return std::string(path.substr(root == "/" ? 1 : root.size() + 1));
}

std::string cannot_check(const std::filesystem::path& path, int error_number) {
  return fmt::format("Cannot check '{}': {}", shown(path), host::os_error_text(error_number));
}

// The volume path to use: as it stands when something stands there under
// that spelling, else as typed. Both forms drop "." and ".." parts, so
// neither can climb above the volume's root.
std::string choose_volume_path(const std::filesystem::path& mount_point, std::string_view path) {
  const std::string literal = core::literal_apfs_path(path);
  std::string normalized = core::normalize_apfs_path(path);
  if (literal != normalized && literal != "/") {
    struct stat status{};
    const std::filesystem::path host = mount_point / std::string_view(literal).substr(1);
    if (::lstat(host.c_str(), &status) == 0) return literal;
  }
  return normalized;
}

// The folder that holds `host_path`, relative to the canonical root, with its
// deepest existing ancestor made canonical and the missing parts after it as
// they are named. Refuses when that ancestor lies outside the root, and when
// it cannot be made canonical for any reason but its absence.
std::expected<std::string, std::string> check_parent(const std::filesystem::path& host_path, const std::string& root) {
  std::filesystem::path folder = host_path.parent_path();
  std::deque<std::string> missing;
  for (;;) {
    auto resolved = canonical(folder.native());
    if (resolved) {
      if (!lies_under(*resolved, root)) return std::unexpected(std::string(kTargetLeadsOutside));
      std::string beneath = relative_to(*resolved, root);
      for (const std::string& part : missing) beneath = join_relative(beneath, part);
      return beneath;
    }
    if (!is_absent(resolved.error()) || !folder.has_relative_path() || folder == folder.parent_path())
      return std::unexpected(cannot_check(folder, resolved.error()));
    missing.push_front(folder.filename().native());
    folder = folder.parent_path();
  }
}

}  // namespace

std::expected<ShieldedPath, std::string> shield_path(const MountedVolumeEntry& volume, std::string_view path,
                                                     FinalLink final_link) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected("Path holds a NUL byte");
  const std::filesystem::path& mount_point = volume.mount_point;
  if (mount_point.native().find('\0') != std::string::npos) return std::unexpected("Path holds a NUL byte");

  std::string apfs_path = choose_volume_path(mount_point, path);
  const std::filesystem::path host_path =
      apfs_path == "/" ? mount_point : mount_point / std::string_view(apfs_path).substr(1);

  const auto root = canonical(mount_point.native());
  if (!root)
    return std::unexpected(fmt::format("Cannot read '{}': {}", shown(mount_point), host::os_error_text(root.error())));
  auto root_dir = host::HostDir::open(*root);
  if (!root_dir)
    return std::unexpected(fmt::format("Cannot read '{}': {}", shown(mount_point), root_dir.error().message));

  ShieldedPath out{.resolved = {.host_path = host_path, .apfs_path = std::move(apfs_path)},
                   .root = std::move(*root_dir),
                   .beneath = {},
                   .links = host::Links::kRefuse};
  if (out.resolved.apfs_path == "/") return out;

  struct stat status{};
  const bool exists = ::lstat(host_path.c_str(), &status) == 0;
  if (exists && !S_ISLNK(status.st_mode)) {
    const auto resolved = canonical(host_path.native());
    if (!resolved) return std::unexpected(cannot_check(host_path, resolved.error()));
    if (!lies_under(*resolved, *root)) return std::unexpected(std::string(kLinkLeadsOutside));
    out.beneath = relative_to(*resolved, *root);
    return out;
  }

  // A final link, or nothing there yet: the folder that holds it decides.
  auto folder = VANDREL_TRY(check_parent(host_path, *root));
  out.beneath = join_relative(folder, host_path.filename().native());
  if (!exists || final_link == FinalLink::kDescribe) return out;

  // A link that will be followed: its target must stay inside too.
  const auto target = canonical(host_path.native());
  if (target) {
    if (!lies_under(*target, *root)) return std::unexpected(std::string(kLinkLeadsOutside));
    out.beneath = relative_to(*target, *root);
    return out;
  }
  if (!is_absent(target.error())) return std::unexpected(cannot_check(host_path, target.error()));
  out.links = host::Links::kFollowBeneath;
  return out;
}

std::string join_relative(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  return fmt::format("{}/{}", parent, name);
}

std::optional<std::string> shield_refusal_of(const host::HostError& error) {
  if (error.os_error == EXDEV) return std::string(kLinkLeadsOutside);
  return std::nullopt;
}

host::HostResult<host::UniqueFd> open_entry(const ShieldedPath& path) {
  return path.root.open_file(path.beneath, O_PATH | O_NOFOLLOW, 0, host::Links::kRefuse);
}

host::HostResult<host::HostDir> open_folder(const ShieldedPath& path) {
  return path.root.open_dir(path.beneath, path.links);
}

}  // namespace internal

std::expected<ResolvedPath, std::string> MountedApfsSession::resolve_path(std::uint64_t index,
                                                                          std::string_view path) const {
  if (index >= volumes_.size()) return std::unexpected(fmt::format("Volume index {} not found", index));
  auto shielded = VANDREL_TRY(internal::shield_path(volumes_[index], path, internal::FinalLink::kDescribe));
  return std::move(shielded.resolved);
}

}  // namespace vandrel::app
