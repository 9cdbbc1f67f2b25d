// The sweep of temporaries that AtomicFiles of dead processes left behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host_dir_internal.h"
#include "vandrel/host/folder_reader.h"
#include "vandrel/host/host_dir.h"
#include "vandrel/host/try.h"

namespace vandrel::host {
namespace {

[[nodiscard]] bool is_temporary_name(std::string_view name) {
  constexpr std::size_t kDigits = 16;
  if (name.size() != internal::kTemporaryPrefix.size() + kDigits + internal::kTemporarySuffix.size() ||
      !name.starts_with(internal::kTemporaryPrefix) || !name.ends_with(internal::kTemporarySuffix))
    return false;
  const std::string_view digits = name.substr(internal::kTemporaryPrefix.size(), kDigits);
  return std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The names of the folder that look like our temporaries.
[[nodiscard]] HostResult<std::vector<std::string>> temporary_names(int dir_fd) {
  FolderReader reader = VANDREL_TRY(FolderReader::open(dir_fd, Unreadable::kFail));
  std::vector<std::string> names;
  for (;;) {
    const std::optional<ListedEntry> entry = VANDREL_TRY(reader.next());
    if (!entry) return names;
    if (is_temporary_name(entry->name)) names.emplace_back(entry->name);
  }
}

[[nodiscard]] bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

HostResult<std::uint64_t> HostDir::sweep_stale_temporaries() const {
  const std::vector<std::string> names = VANDREL_TRY(temporary_names(fd_.get()));
  std::uint64_t removed = 0;
  for (const std::string& name : names) {
    // Only a regular file is opened, so no FIFO or device is ever touched.
    struct stat before{};
    if (::fstatat(fd_.get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode)) continue;
    const int fd = ::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    const UniqueFd file(fd);
    struct stat opened{};
    if (::fstat(file.get(), &opened) != 0 || !same_file(before, opened)) continue;
    // A live writer holds the lock; a dead one released it with its process.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the same file under that name (nothing can take a name that is
    // in use), removed while the lock is held.
    struct stat named{};
    if (::fstatat(fd_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, opened)) continue;
    if (::unlinkat(fd_.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace vandrel::host
