#include "host_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "vandrel/core/base/text.h"
#include "vandrel/core/base/time_text.h"
#include "vandrel/core/format/file_kind.h"
#include "vandrel/host/utf8.h"

namespace vandrel::app::internal {
namespace {

// Longer name lists are not shown at all rather than read without bound.
constexpr std::size_t kMaxXattrNameList = 65536;
constexpr std::size_t kMaxXattrsShown = 32;
// Values of at most this many bytes count as stored inline.
constexpr std::uint64_t kInlineXattrLimit = 3800;
// The largest value Linux lets an attribute hold.
constexpr std::size_t kMaxXattrValue = 65536;
constexpr std::size_t kMaxLinkTarget = 65536;

core::IsoTime time_of(const struct statx_timestamp& time) {
  return core::IsoTime::from_unix(time.tv_sec, time.tv_nsec);
}

std::optional<std::string> read_link_target(int dir_fd, const std::string& raw_name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t got = ::readlinkat(dir_fd, raw_name.c_str(), target.data(), target.size());
    if (got < 0) return std::nullopt;
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return host::to_valid_utf8(target);
    }
    if (target.size() >= kMaxLinkTarget) return std::nullopt;
    target.resize(target.size() * 2);
  }
}

}  // namespace

host::HostResult<core::FileEntry> build_host_entry(int dir_fd, const std::string& raw_name, std::string name,
                                                   std::string apfs_path) {
  struct statx status{};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (raw_name.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(dir_fd, raw_name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
    return std::unexpected(host::os_failure(errno));
  const auto mode = static_cast<std::uint16_t>(status.stx_mode);
  // Host and APFS modes share their type bits.
  const core::FileKind kind = core::file_kind_from_mode(mode);
  core::FileEntry entry{
      .inode = status.stx_ino,
      .private_id = status.stx_ino,
      .name = std::move(name),
      .path = std::move(apfs_path),
      .kind = kind,
      .size_bytes = kind == core::FileKind::directory ? 0 : status.stx_size,
      .alloced_bytes = status.stx_size,
      .mode = mode,
      .permissions = core::format_posix_mode(mode, kind),
      .uid = status.stx_uid,
      .gid = status.stx_gid,
      .created_iso = (status.stx_mask & STATX_BTIME) != 0 ? time_of(status.stx_btime) : core::IsoTime(),
      .modified_iso = time_of(status.stx_mtime),
      .accessed_iso = time_of(status.stx_atime),
      .is_compressed = false,
      .compression_label = std::nullopt,
      .symlink_target = std::nullopt,
      .xattr_count = 0,
  };
  if (kind == core::FileKind::symlink) entry.symlink_target = read_link_target(dir_fd, raw_name);
  return entry;
}

std::vector<core::XattrInfo> read_host_xattrs(int entry_fd) {
  // Attribute calls take a path, not an O_PATH descriptor; the descriptor's
  // own entry in /proc names exactly the entry that was opened, a final
  // symbolic link included, without resolving any path again.
  const std::string path = fmt::format("/proc/self/fd/{}", entry_fd);
  std::vector<core::XattrInfo> out;
  const ssize_t list_size = ::listxattr(path.c_str(), nullptr, 0);
  if (list_size <= 0 || static_cast<std::size_t>(list_size) > kMaxXattrNameList) return out;
  std::string names(static_cast<std::size_t>(list_size), '\0');
  const ssize_t listed = ::listxattr(path.c_str(), names.data(), names.size());
  if (listed <= 0) return out;
  names.resize(std::min(names.size(), static_cast<std::size_t>(listed)));

  std::size_t examined = 0;
  std::size_t start = 0;
  while (start < names.size() && examined < kMaxXattrsShown) {
    const std::size_t end = std::min(names.find('\0', start), names.size());
    const std::string name = names.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    examined += 1;
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) continue;
    // A smaller buffer than the value is refused outright, so the whole value
    // is read and its head previewed.
    std::string value;
    if (size > 0 && static_cast<std::size_t>(size) <= kMaxXattrValue) {
      value.assign(static_cast<std::size_t>(size), '\0');
      const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
      value.resize(got < 0 ? 0 : std::min(value.size(), static_cast<std::size_t>(got)));
    }
    const std::string_view preview = std::string_view(value).substr(0, core::kXattrPreviewBytes);
    out.push_back(core::XattrInfo{.name = host::to_valid_utf8(name),
                                  .size_bytes = static_cast<std::uint64_t>(size),
                                  .is_inline = static_cast<std::uint64_t>(size) <= kInlineXattrLimit,
                                  .preview_utf8 = core::xattr_preview_utf8(preview),
                                  .preview_hex = core::xattr_preview_hex(preview)});
  }
  return out;
}

}  // namespace vandrel::app::internal
