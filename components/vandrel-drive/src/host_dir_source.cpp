// A host folder as a drive's content: every path is resolved beneath the
// folder's descriptor by the kernel, links followed only while they stay
// beneath it, so no path, link or rename can lead a request outside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>

#include <fmt/format.h>

#include "vandrel/core/base/time_text.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/folder_reader.h"
#include "vandrel/host/host_dir.h"
#include "vandrel/host/os_error.h"
#include "vandrel/host/path_text.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"
#include "vandrel/drive/webdav_source.h"

namespace vandrel::drive {
namespace {

constexpr std::string_view kEscapeText = "Path escapes mounted APFS root";
// Links followed on one path before it counts as a loop, as the kernel does.
constexpr int kMaxLinkHops = 40;
constexpr std::uint64_t kMaxFolderEntries = 1'000'000;

// The path below the root: "" for the root itself.
std::string relative_of(std::string_view normalized) { return std::string(normalized.substr(1)); }

std::string error_text(const host::HostError& error) {
  return error.os_error == EXDEV ? std::string(kEscapeText) : error.message;
}

template <typename T>
MountResult<T> as_text(host::HostResult<T> result) {
  if (!result) return std::unexpected(error_text(result.error()));
  return *std::move(result);
}

core::FileKind kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return core::FileKind::directory;
    case S_IFREG:
      return core::FileKind::file;
    case S_IFLNK:
      return core::FileKind::symlink;
    default:
      return core::FileKind::other;
  }
}

void push_front_parts(std::deque<std::string>& parts, std::string_view path) {
  std::vector<std::string> split;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    split.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  parts.insert(parts.begin(), split.begin(), split.end());
}

// The path `rel` with every symbolic link on it replaced by its target, one
// component at a time, so that the result holds no link. The kernel refuses
// an absolute target outright; here one naming a place below the folder's
// own path is taken as the path below the folder, and any other is an escape.
MountResult<std::string> resolve_links_inside(const WebDavSource::HostDir& folder, std::string_view rel) {
  const std::string root = folder.root.string();
  std::deque<std::string> todo;
  push_front_parts(todo, rel);
  std::vector<std::string> done;
  const auto joined = [&] {
    std::string path;
    for (const std::string& part : done) path += (path.empty() ? "" : "/") + part;
    return path;
  };
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (done.empty()) return std::unexpected(std::string(kEscapeText));
      done.pop_back();
      continue;
    }
    done.push_back(std::move(part));
    const std::string here = joined();
    const struct stat status = VANDREL_TRY(as_text(folder.anchor->stat(here, host::Links::kRefuse)));
    if (!S_ISLNK(status.st_mode)) continue;
    if (++hops > kMaxLinkHops) return std::unexpected(host::os_failure(ELOOP).message);
    const std::string target = VANDREL_TRY(as_text(folder.anchor->read_link(here)));
    done.pop_back();
    std::string_view rest = target;
    if (rest.starts_with('/')) {
      if (root == "/") {
        rest.remove_prefix(1);
      } else if (rest == root) {
        rest = {};
      } else if (rest.starts_with(root) && rest[root.size()] == '/') {
        rest.remove_prefix(root.size() + 1);
      } else {
        return std::unexpected(std::string(kEscapeText));
      }
      done.clear();
    }
    push_front_parts(todo, rest);
  }
  return joined();
}

// Runs `operation` on the path below the folder; when the kernel refuses it
// as leading outside, runs it once more on the path with its links resolved
// here, which succeeds only for links whose absolute targets stay inside.
template <typename Operation>
auto beneath(const WebDavSource::HostDir& folder, std::string_view normalized, const Operation& operation)
    -> decltype(as_text(operation(std::string()))) {
  const std::string rel = relative_of(normalized);
  auto first = operation(rel);
  if (first || first.error().os_error != EXDEV) return as_text(std::move(first));
  const std::string resolved = VANDREL_TRY(resolve_links_inside(folder, rel));
  return as_text(operation(resolved));
}

// A host file's modification time; none before 1970.
core::IsoTime modified_time(const timespec& time) {
  if (time.tv_sec < 0) return {};
  const std::uint64_t nanoseconds =
      static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(time.tv_nsec);
  if (nanoseconds == 0) return core::IsoTime::from_unix(0, 0);
  return core::IsoTime::from_ns(nanoseconds);
}

core::FileEntry entry_of(std::string name, std::string path, const struct stat& status) {
  core::FileEntry entry;
  entry.name = std::move(name);
  entry.path = std::move(path);
  entry.kind = kind_of(status.st_mode);
  const auto length = static_cast<std::uint64_t>(status.st_size);
  entry.size_bytes = entry.kind == core::FileKind::directory ? 0 : length;
  entry.alloced_bytes = length;
  entry.mode = static_cast<std::uint16_t>(status.st_mode & 0xffff);
  entry.permissions = entry.kind == core::FileKind::directory ? "drwxr-xr-x" : "-rw-r--r--";
  entry.modified_iso = modified_time(status.st_mtim);
  return entry;
}

}  // namespace

MountResult<WebDavSource> open_host_source(const std::filesystem::path& canonical_folder, std::string label) {
  auto anchor = host::HostDir::open(canonical_folder);
  if (!anchor) return std::unexpected(anchor.error().message);
  return WebDavSource{.kind =
                          WebDavSource::HostDir{.root = canonical_folder,
                                                .label = std::move(label),
                                                .anchor = std::make_shared<const host::HostDir>(*std::move(anchor))}};
}

MountResult<core::FileEntry> host_stat_entry(const WebDavSource::HostDir& folder, std::string_view label,
                                             std::string_view path) {
  std::string normalized = core::normalize_apfs_path(path);
  const struct stat status = VANDREL_TRY(beneath(folder, normalized, [&](const std::string& rel) {
    return folder.anchor->stat(rel, host::Links::kFollowBeneath);
  }));
  std::string name = std::string(normalized == "/" ? label : host::last_path_part(normalized));
  return entry_of(std::move(name), std::move(normalized), status);
}

MountResult<void> host_visit_dir(const WebDavSource::HostDir& folder, std::string_view path,
                                 const EntryVisitor& visit) {
  const std::string normalized = core::normalize_apfs_path(path);
  const host::UniqueFd dir = VANDREL_TRY(beneath(folder, normalized, [&](const std::string& rel) {
    return folder.anchor->open_file(rel, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, host::Links::kFollowBeneath);
  }));
  // The folder is read one entry at a time, never listed whole first, so a
  // listing costs the same memory however wide the folder is.
  auto reader = host::FolderReader::open(dir.get(), host::Unreadable::kFail);
  if (!reader) return std::unexpected(reader.error().message);
  const int dir_fd = dir.get();
  std::uint64_t seen = 0;
  for (;;) {
    auto listed = reader->next();
    if (!listed) return std::unexpected(listed.error().message);
    if (!*listed) return {};
    const std::string_view raw_name = (*listed)->name;
    if (++seen > kMaxFolderEntries)
      return std::unexpected(fmt::format("Folder '{}' has more than {} entries", normalized, kMaxFolderEntries));
    // An item that cannot be read is passed over.
    struct stat status{};
    if (::fstatat(dir_fd, raw_name.data(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string name = host::to_valid_utf8(raw_name);
    std::string child = normalized == "/" ? "/" + name : normalized + "/" + name;
    // An item found as listed, and not a link, is described by what was
    // just read; any other is looked up under its path as a request would,
    // and left out when that fails (a link leading outside, a name that is
    // not UTF-8 or holds a backslash).
    std::optional<core::FileEntry> entry;
    if (!S_ISLNK(status.st_mode) && name == raw_name && core::normalize_apfs_path(child) == child) {
      entry = entry_of(name, std::move(child), status);
    } else if (auto found = host_stat_entry(folder, "", child)) {
      entry = *std::move(found);
    }
    if (entry && !visit(*entry)) return {};
  }
}

MountResult<std::vector<core::FileEntry>> host_list_dir(const WebDavSource::HostDir& folder, std::string_view path) {
  std::vector<core::FileEntry> entries;
  VANDREL_TRY(host_visit_dir(folder, path, [&](const core::FileEntry& entry) {
    entries.push_back(entry);
    return true;
  }));
  return entries;
}

MountResult<host::Buffer> host_read_range(const WebDavSource::HostDir& folder, std::string_view path,
                                          std::uint64_t offset, std::uint64_t length) {
  const std::string normalized = core::normalize_apfs_path(path);
  const host::HostFile file = VANDREL_TRY(beneath(folder, normalized, [&](const std::string& rel) {
    return folder.anchor->open_read(rel, host::Links::kFollowBeneath);
  }));
  // The buffer is sized by what the file holds past the offset, never by the
  // length asked for alone.
  const auto size = static_cast<std::uint64_t>(file.status.st_size);
  if (offset >= size) return host::Buffer{};
  return as_text(host::read_at(file.fd.get(), offset, std::min(length, size - offset)));
}

}  // namespace vandrel::drive
