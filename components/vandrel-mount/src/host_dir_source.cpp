// A host folder as a drive's content: every path is resolved beneath the
// folder's descriptor by the kernel, links followed only while they stay
// beneath it, so no path, link or rename can lead a request outside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "vandrel/core/base/time_text.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/host_dir.h"
#include "vandrel/host/os_error.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"
#include "vandrel/mount/webdav_source.h"

namespace vandrel::mount {
namespace {

constexpr std::string_view kEscapeText = "Path escapes mounted APFS root";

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
    case S_IFDIR: return core::FileKind::directory;
    case S_IFREG: return core::FileKind::file;
    case S_IFLNK: return core::FileKind::symlink;
    default: return core::FileKind::other;
  }
}

// The path under which `path` names something beneath the folder. Listed
// names may carry surrounding blanks or a backslash, so the path is first
// taken as it stands (split at "/" only); only when nothing is there is it
// read as typed (trimmed, a backslash as a separator).
MountResult<std::string> find_host_path(const WebDavSource::HostDir& folder, std::string_view path) {
  std::string literal = core::literal_apfs_path(path);
  std::string normalized = core::normalize_apfs_path(path);
  if (literal != normalized) {
    const auto found = folder.anchor->stat(relative_of(literal), host::Links::kFollowBeneath);
    if (found) return literal;
    if (found.error().os_error != ENOENT && found.error().os_error != ENOTDIR)
      return std::unexpected(error_text(found.error()));
  }
  return normalized;
}

// RFC 3339 in UTC; nothing for a time before 1970.
std::optional<std::string> modified_text(const timespec& time) {
  if (time.tv_sec < 0) return std::nullopt;
  const std::uint64_t nanoseconds =
      static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(time.tv_nsec);
  if (nanoseconds == 0) return "1970-01-01T00:00:00+00:00";
  return core::ns_to_iso(nanoseconds);
}

}  // namespace

MountResult<WebDavSource> open_host_source(const std::filesystem::path& canonical_folder, std::string label) {
  auto anchor = host::HostDir::open(canonical_folder);
  if (!anchor) return std::unexpected(anchor.error().message);
  return WebDavSource{.kind = WebDavSource::HostDir{
                          .root = canonical_folder,
                          .label = std::move(label),
                          .anchor = std::make_shared<const host::HostDir>(*std::move(anchor))}};
}

MountResult<core::FileEntry> host_stat_entry(const WebDavSource::HostDir& folder, std::string_view label,
                                             std::string_view path) {
  const std::string normalized = VANDREL_TRY(find_host_path(folder, path));
  const struct stat status = VANDREL_TRY(as_text(folder.anchor->stat(relative_of(normalized), host::Links::kFollowBeneath)));
  core::FileEntry entry;
  entry.name = normalized == "/" ? std::string(label) : normalized.substr(normalized.rfind('/') + 1);
  entry.path = normalized;
  entry.kind = kind_of(status.st_mode);
  const auto length = static_cast<std::uint64_t>(status.st_size);
  entry.size_bytes = entry.kind == core::FileKind::directory ? 0 : length;
  entry.alloced_bytes = length;
  entry.mode = static_cast<std::uint16_t>(status.st_mode & 0xffff);
  entry.permissions = entry.kind == core::FileKind::directory ? "drwxr-xr-x" : "-rw-r--r--";
  entry.modified_iso = modified_text(status.st_mtim);
  return entry;
}

MountResult<std::vector<core::FileEntry>> host_list_dir(const WebDavSource::HostDir& folder, std::string_view path) {
  const std::string normalized = VANDREL_TRY(find_host_path(folder, path));
  const auto items = VANDREL_TRY(as_text(folder.anchor->list(relative_of(normalized), host::Links::kFollowBeneath)));
  std::vector<core::FileEntry> entries;
  entries.reserve(items.size());
  for (const host::HostEntry& item : items) {
    const std::string name = host::to_valid_utf8(item.name);
    const std::string child = normalized == "/" ? "/" + name : normalized + "/" + name;
    // An item that cannot be looked up under its listed path (a link leading
    // outside, a name that is not UTF-8) is left out.
    if (auto entry = host_stat_entry(folder, "", child)) entries.push_back(*std::move(entry));
  }
  return entries;
}

MountResult<host::Buffer> host_read_range(const WebDavSource::HostDir& folder, std::string_view path,
                                          std::uint64_t offset, std::uint64_t length) {
  const std::string normalized = VANDREL_TRY(find_host_path(folder, path));
  const host::HostFile file =
      VANDREL_TRY(as_text(folder.anchor->open_read(relative_of(normalized), host::Links::kFollowBeneath)));
  // The buffer is sized by what the file holds past the offset, never by the
  // length asked for alone.
  const auto size = static_cast<std::uint64_t>(file.status.st_size);
  if (offset >= size) return host::Buffer{};
  return as_text(host::read_at(file.fd.get(), offset, std::min(length, size - offset)));
}

}  // namespace vandrel::mount
