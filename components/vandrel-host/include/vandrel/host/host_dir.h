#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/host/bytes.h"
#include "vandrel/host/unique_fd.h"

// Host files reached on behalf of a request (an export, a staging folder, a
// served or mounted folder) go through this layer. A folder is opened once, by
// descriptor, and kept as the anchor; every relative path is then resolved
// beneath it by the kernel (openat2 RESOLVE_BENEATH), so no "..", absolute
// symbolic link or renamed parent can lead outside, and where links must not
// be followed the kernel refuses them on every component, the last included.
// Paths are byte strings relative to the anchor ("a/b/c", "" or "." for the
// anchor itself); a NUL byte or a leading "/" is refused before any call.
// Every check that cannot be made is a failure, never a pass.

namespace vandrel::host {

// A failed host file operation. `os_error` is the errno value when the
// operating system refused, and for this layer's own refusals the nearest one
// (EINVAL for a malformed path, EXDEV for a path leading outside its anchor,
// ELOOP for a symbolic link that must not be followed). The message of an
// operating-system failure is its text alone, "{description} (os error N)".
struct HostError {
  int os_error = 0;
  std::string message;
};

template <class T>
using HostResult = std::expected<T, HostError>;

// The error for an errno value, with the operating system's text.
[[nodiscard]] HostError os_failure(int error_number);

// `mode` less the process's umask, the bits a plain open(2) or mkdir(2) would
// give; an AtomicFile takes its final mode exactly as given. The umask is
// read without changing it, so other threads never see it altered.
[[nodiscard]] mode_t apply_umask(mode_t mode);

// Up to `length` bytes of `fd` from `offset` on, fewer only at its end
// (interrupted and short reads are retried).
[[nodiscard]] HostResult<Buffer> read_at(int fd, std::uint64_t offset, std::uint64_t length);

// Writes all of `bytes` at offset `at` of `fd` (pwrite), or at its current
// offset when none is given, retrying interrupted and short writes.
[[nodiscard]] HostResult<void> write_fully(int fd, Bytes bytes, std::optional<std::uint64_t> at = std::nullopt);

// Copies everything from the current offset of `source` to its end into
// `target` at its current offset, inside the kernel where the two files
// allow (copy_file_range) and through a buffer otherwise; the number of
// bytes copied. Both offsets move on by it.
[[nodiscard]] HostResult<std::uint64_t> copy_to_end(int source, int target);

enum class Links {
  kRefuse,         // no symbolic link on the path, the final name included
  kFollowBeneath,  // links are followed while every step stays beneath the anchor
};

enum class Replace {
  kNo,           // the target must not exist (RENAME_NOREPLACE)
  kRegularFile,  // an existing regular file is replaced; anything else is refused
  kAny,          // whatever is there is replaced, as rename(2) allows
};

enum class FolderSync {
  kNow,       // the folder is flushed right after the rename
  kByCaller,  // the caller flushes it later (HostDir::sync), once for many files
};

enum class FileSync {
  kNow,      // the file is flushed before its rename
  kFlushed,  // the caller flushed it already (AtomicFile::sync_file_system)
};

enum class EntryKind { kFile, kDirectory, kSymlink, kOther };

struct HostEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;  // of the entry itself, never of a link's target
};

// An open regular file and its metadata, taken from the open descriptor so
// that what was checked is what is read.
struct HostFile {
  UniqueFd fd;
  struct stat status{};
};

// Budgets of a walk or removal of a tree, never a hang on a crafted tree: the
// start folder's entries lie at depth 0, and a folder whose entries would lie
// deeper than `max_depth` is an error for a removal and not entered by a walk;
// one entry more than `max_entries` is an error for both.
struct WalkLimits {
  std::uint32_t max_depth = 64;
  std::uint64_t max_entries = 10'000'000;
  // Walks only: a folder below the start that cannot be opened or read, and
  // an entry whose metadata cannot be read, are passed over instead of ending
  // the walk with their error (the start folder itself must still read).
  bool skip_unreadable = false;
  // Walks only: folders on another file system than the start are entered
  // too (each by descriptor, without following a link, like any other).
  bool cross_file_systems = false;
};

// One entry met by `HostDir::walk`: its path relative to the walk's start,
// its name, its depth (0 for the start folder's children) and its own
// metadata (not following a link).
struct WalkEntry {
  std::string path;
  std::string name;
  std::uint32_t depth = 0;
  struct stat status{};
};

enum class WalkStep {
  kContinue,  // go on; a folder is entered when its depth allows
  kSkip,      // go on, but do not enter this folder
  kStop,      // end the walk successfully
};

class AtomicFile;

// A folder of the host, open as an O_PATH descriptor: the anchor of every
// path below it. Move-only; `duplicate` gives a second handle.
class HostDir {
 public:
  // Opens a folder the user named; links in `path` itself are followed, as
  // the user chose them. Relative paths are taken from the working folder.
  [[nodiscard]] static HostResult<HostDir> open(const std::filesystem::path& path);
  // The same, creating the folder and its missing parents first (0777 before
  // the umask); an existing folder is used as it is.
  [[nodiscard]] static HostResult<HostDir> create(const std::filesystem::path& path);

  HostDir(HostDir&&) noexcept = default;
  HostDir& operator=(HostDir&&) noexcept = default;

  [[nodiscard]] int fd() const { return fd_.get(); }
  // The folder's path as opened, for messages and reports only; never used to
  // reach the folder.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] HostResult<HostDir> duplicate() const;

  // A folder below the anchor, as a new anchor.
  [[nodiscard]] HostResult<HostDir> open_dir(std::string_view rel, Links links = Links::kRefuse) const;
  // Creates `rel` and its missing parents (each `mode` before the umask) and
  // opens it. Existing folders are used as they are; a symbolic link or a
  // non-folder on the way is refused.
  [[nodiscard]] HostResult<HostDir> make_dirs(std::string_view rel, mode_t mode = 0777) const;
  // Creates one folder; an existing entry of that name is an error (EEXIST).
  [[nodiscard]] HostResult<void> make_dir(std::string_view rel, mode_t mode = 0777) const;
  // Creates a new folder with a random name starting with `prefix`, mode
  // 0700, and returns its name.
  [[nodiscard]] HostResult<std::string> make_private_dir(std::string_view prefix) const;

  // openat2 beneath the anchor with the given open(2) flags. With
  // Links::kRefuse and O_PATH|O_NOFOLLOW a final link itself is opened.
  [[nodiscard]] HostResult<UniqueFd> open_file(std::string_view rel, int flags, mode_t mode = 0,
                                               Links links = Links::kRefuse) const;
  // Opens a file for reading, then checks by fstat that it is a regular file.
  [[nodiscard]] HostResult<HostFile> open_read(std::string_view rel, Links links = Links::kRefuse) const;
  // Reads a whole regular file of at most `max_bytes` bytes.
  [[nodiscard]] HostResult<Buffer> read_file(std::string_view rel, std::uint64_t max_bytes,
                                             Links links = Links::kRefuse) const;
  // Metadata of `rel`. With Links::kRefuse a final symbolic link is described
  // itself (as lstat does) and links before it are refused; with
  // Links::kFollowBeneath every link is followed beneath the anchor.
  [[nodiscard]] HostResult<struct stat> stat(std::string_view rel, Links links = Links::kRefuse) const;
  // The target text of the symbolic link `rel`.
  [[nodiscard]] HostResult<std::string> read_link(std::string_view rel) const;

  // The entries of a folder in the order the host gives them, "." and ".."
  // left out. More than `max_entries` is an error.
  [[nodiscard]] HostResult<std::vector<HostEntry>> list(std::string_view rel, Links links = Links::kRefuse,
                                                        std::uint64_t max_entries = 1'000'000) const;
  // Visits the tree below the folder `rel` depth first, by descriptor; links
  // are never entered and, unless the limits allow it, neither are folders on
  // another file system.
  [[nodiscard]] HostResult<void> walk(std::string_view rel, const WalkLimits& limits,
                                      const std::function<HostResult<WalkStep>(const WalkEntry&)>& visit) const;

  // Creates the symbolic link `rel` holding the text `target`, which is
  // never looked at; an existing entry of that name is an error (EEXIST).
  [[nodiscard]] HostResult<void> make_symlink(std::string_view rel, std::string_view target) const;

  // Whether this folder is the folder (`device`, `inode`) or lies anywhere
  // below it, found by climbing ".." by descriptor up to the host's root, so
  // no path text or symbolic link can hide the relation.
  [[nodiscard]] HostResult<bool> lies_within(dev_t device, ino_t inode) const;

  // Removes a non-folder entry (a link is removed itself).
  [[nodiscard]] HostResult<void> remove_file(std::string_view rel) const;
  // Removes an empty folder.
  [[nodiscard]] HostResult<void> remove_dir(std::string_view rel) const;
  // Removes `rel` whatever it is; a folder with everything below it, by
  // descriptor, never following a link and never crossing into another file
  // system (refused). Beyond the limits it stops with an error.
  [[nodiscard]] HostResult<void> remove_tree(std::string_view rel, const WalkLimits& limits = {}) const;

  // Renames `from` to `to`, both beneath this anchor.
  [[nodiscard]] HostResult<void> rename(std::string_view from, std::string_view to, Replace replace) const;
  // Renames `from` beneath this anchor to `to` beneath `to_dir` (same file
  // system).
  [[nodiscard]] HostResult<void> rename_to(std::string_view from, const HostDir& to_dir, std::string_view to,
                                           Replace replace) const;

  // Flushes the folder itself (its entries) to stable storage.
  [[nodiscard]] HostResult<void> sync() const;

  // Starts writing the file `rel` through a new temporary sibling; see
  // AtomicFile.
  [[nodiscard]] HostResult<AtomicFile> create_atomic(std::string_view rel) const;
  // The same with the temporary named after the target: `rel` + `suffix`
  // while that name is free, else ".vandrel-", 16 random hexadecimal digits
  // and `suffix`. Whatever stands at either name is never opened or replaced.
  [[nodiscard]] HostResult<AtomicFile> create_atomic(std::string_view rel, std::string_view suffix) const;
  // Removes the temporaries that AtomicFiles of processes that died left in
  // this folder: regular files named as `create_atomic(rel)` names them whose
  // lock no live AtomicFile holds. Links and other entries are never opened
  // or removed. The number of files removed.
  [[nodiscard]] HostResult<std::uint64_t> sweep_stale_temporaries() const;
  // Writes `bytes` as the file `rel` in one step: a reader sees the old file
  // or the whole new one.
  [[nodiscard]] HostResult<void> write_file_atomic(std::string_view rel, Bytes bytes, mode_t mode,
                                                   Replace replace = Replace::kRegularFile) const;

 private:
  HostDir(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  [[nodiscard]] HostResult<AtomicFile> create_atomic_named(std::string_view rel, std::string_view suffix,
                                                           bool after_target) const;

  UniqueFd fd_;
  std::filesystem::path path_;
};

// A file being written in one step. The bytes go to a temporary sibling made
// with O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW (so what was written can be read
// back through `fd`) and mode 0600 under a fresh random name
// (".vandrel-" and 16 hexadecimal digits and ".tmp", retried while taken), so
// it never opens, truncates or replaces an existing entry, whatever names the
// folder holds. The temporary is locked (flock) while it is open, which tells
// `sweep_stale_temporaries` of a later run that its writer still lives. `commit` flushes it, gives it its final mode,
// renames it over the target and flushes the folder; until then the target is untouched. Dropping an uncommitted
// AtomicFile removes the temporary.
class AtomicFile {
 public:
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  [[nodiscard]] int fd() const { return file_.get(); }
  // The temporary's name in the target's folder.
  [[nodiscard]] const std::string& temp_name() const { return temp_name_; }
  // Bytes written or skipped so far: the size the file will have.
  [[nodiscard]] std::uint64_t size() const { return size_; }

  // Appends all of `bytes` (retrying interrupted and short writes).
  [[nodiscard]] HostResult<void> write(Bytes bytes);
  // Appends everything from the current offset of `source` to its end,
  // copied inside the kernel where the file systems allow (copy_file_range)
  // and through a buffer otherwise; the number of bytes appended.
  [[nodiscard]] HostResult<std::uint64_t> append_from(int source);
  // Appends `length` zero bytes as a hole: nothing is written, and the file
  // takes no space for them where the host supports holes.
  [[nodiscard]] HostResult<void> skip(std::uint64_t length);
  // Sets the size, flushes the file (unless the caller did), sets `mode`,
  // renames it over the target and flushes the folder (unless the caller
  // will). After a failed rename the temporary is removed.
  [[nodiscard]] HostResult<void> commit(mode_t mode, Replace replace = Replace::kRegularFile,
                                        FolderSync folder_sync = FolderSync::kNow, FileSync file_sync = FileSync::kNow);
  // Flushes every file of the file system that holds this one (syncfs): one
  // flush for many temporaries, which are then committed with
  // FileSync::kFlushed.
  [[nodiscard]] HostResult<void> sync_file_system() const;
  // Removes the temporary now; the target is untouched.
  void discard();

 private:
  // Moves the descriptor's offset to the end of what is written or skipped.
  [[nodiscard]] HostResult<void> seek_to_end() const;
  friend class HostDir;
  AtomicFile(UniqueFd parent, UniqueFd file, std::string temp_name, std::string target_name, dev_t dev, ino_t ino)
      : parent_(std::move(parent)),
        file_(std::move(file)),
        temp_name_(std::move(temp_name)),
        target_name_(std::move(target_name)),
        dev_(dev),
        ino_(ino) {}

  UniqueFd parent_;  // the target's folder, O_PATH
  UniqueFd file_;
  std::string temp_name_;
  std::string target_name_;
  dev_t dev_ = 0;  // the temporary's identity, checked before removing it by name
  ino_t ino_ = 0;
  std::uint64_t size_ = 0;
  bool pending_ = true;  // the temporary still exists under temp_name_
};

}  // namespace vandrel::host
