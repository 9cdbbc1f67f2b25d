/*
 * Lists a directory's entries one at a time through readdir. "." and ".." are skipped, and each
 * entry is classified by the type its directory entry reports. open makes a descriptor of its own,
 * so reading neither moves nor needs the caller's. next gives none at the end; on a read error it
 * fails or ends quietly, according to the Unreadable setting.
 */
#include "vandrel/host/folder_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vandrel::host {

HostResult<FolderReader> FolderReader::open(int dir_fd, Unreadable unreadable) {
  // A fresh open of "." has an offset of its own, and works on an O_PATH
  // descriptor, which cannot be read itself.
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_failure(errno));
  // fdopendir takes over fd only on success, so on failure fd is closed here after errno is saved.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int error_number = errno;
    ::close(fd);
    return std::unexpected(os_failure(error_number));
  }
  return FolderReader(std::move(dir), unreadable);
}

HostResult<std::optional<ListedEntry>> FolderReader::next() {
  for (;;) {
    // Clearing errno first tells the end of the directory (null with errno 0) apart from a read
    // failure.
    errno = 0;
    const dirent* entry = ::readdir(dir_.get());
    if (entry == nullptr) {
      if (errno != 0 && unreadable_ == Unreadable::kFail) return std::unexpected(os_failure(errno));
      return std::nullopt;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::optional<EntryKind> kind;
    switch (entry->d_type) {
      case DT_REG:
        kind = EntryKind::kFile;
        break;
      case DT_DIR:
        kind = EntryKind::kDirectory;
        break;
      case DT_LNK:
        kind = EntryKind::kSymlink;
        break;
      // No type reported: kind stays unset, leaving the caller to find it.
      case DT_UNKNOWN:
        break;
      default:
        kind = EntryKind::kOther;
        break;
    }
    return ListedEntry{name, kind};
  }
}

// The descriptor still belongs to the DIR and closes with it.
int FolderReader::fd() const { return ::dirfd(dir_.get()); }

}  // namespace vandrel::host
