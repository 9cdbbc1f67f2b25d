#pragma once

#include <dirent.h>

#include <memory>
#include <optional>
#include <string_view>

#include "vandrel/host/host_dir.h"

// The one loop that reads a host folder's entries. Every walk, listing and
// import of host folders reads through it; what to make of an entry (its
// metadata, whether to enter it) stays with the caller.

namespace vandrel::host {

// What a reader does when the host fails to deliver the rest of a listing.
enum class Unreadable {
  kFail,  // the read fails with the host's error
  kSkip,  // the entries not delivered are skipped: the listing ends there
};

// One entry as the listing gives it. `name` is never "." or ".."; it stays
// valid until the next call of `next` and is NUL-terminated, so its data can
// go to *at calls as they are; `kind` is that of the entry itself
// (never a link's target), absent when the file system does not say.
struct ListedEntry {
  std::string_view name;
  std::optional<EntryKind> kind;
};

// Reads one folder from its first entry, one entry at a time, in the order
// the host gives them. It reads through a descriptor of its own, so the one
// it was opened with (any descriptor of the folder, O_PATH included) is
// neither moved nor closed.
class FolderReader {
 public:
  [[nodiscard]] static HostResult<FolderReader> open(int dir_fd, Unreadable unreadable);

  // The next entry, or none at the end of the listing.
  [[nodiscard]] HostResult<std::optional<ListedEntry>> next();
  // The descriptor the folder is read through, for *at calls on its entries.
  [[nodiscard]] int fd() const;

 private:
  struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  FolderReader(std::unique_ptr<DIR, DirCloser> dir, Unreadable unreadable)
      : dir_(std::move(dir)), unreadable_(unreadable) {}

  std::unique_ptr<DIR, DirCloser> dir_;
  Unreadable unreadable_;
};

}  // namespace vandrel::host
