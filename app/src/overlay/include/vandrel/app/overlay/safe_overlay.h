#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vandrel/core/volume/container.h"
#include "vandrel/core/volume/entries.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/host_dir.h"
#include "vandrel/host/unique_fd.h"

namespace vandrel::app {

template <class T>
using OverlayResult = std::expected<T, std::string>;

// A file of a volume that stands for a staged file: its bytes are read from
// the volume (which is never written) when they are needed.
struct VolumeFileRef {
  std::size_t volume_index = 0;
  std::string path;
  std::uint64_t size_bytes = 0;
  friend bool operator==(const VolumeFileRef&, const VolumeFileRef&) = default;
};

// What stands for a staged file: its copy in the staging folder, a file of
// a volume (a folder renamed, moved or copied carries its files this way) or
// the target of a symbolic link carried the same way; how it came to be
// staged ("added", "moved", "renamed", "modified"); for a rename, the path it
// had before.
struct StagedFile {
  std::filesystem::path host_path;  // empty when `volume_file` or `link_target` stands for it
  std::string action;
  std::optional<std::string> renamed_from;
  std::optional<VolumeFileRef> volume_file;
  std::optional<std::string> link_target;  // a symbolic link, never followed
};

// The folders, regular files and symbolic links below a folder of a volume,
// paths relative to it, parents before their children, and the number of
// special entries (pipes, devices, sockets) below it, which have nothing to
// stage. The caller lists it from the volume before it takes the overlay's
// lock (see `collect_volume_subtree`).
struct VolumeSubtree {
  struct Entry {
    std::string rel;
    bool is_dir = false;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> link_target;  // set for a symbolic link
  };
  std::size_t volume_index = 0;
  std::string folder;  // the volume path the entries lie below
  std::vector<Entry> entries;
  std::uint64_t skipped = 0;  // special entries left out
};

// Lists the subtree below `folder` of the volume, bounded in depth and size;
// symbolic links are kept as links, special entries only counted.
[[nodiscard]] std::expected<VolumeSubtree, std::string> collect_volume_subtree(const core::ApfsVolume& volume,
                                                                               std::size_t volume_index,
                                                                               std::string_view folder);

// Streams a volume file's bytes into the open host file `fd`.
using VolumeFileReader = std::function<std::expected<void, std::string>(const VolumeFileRef& file, int fd)>;
// A reader over the volumes of a container, each opened afresh per file.
[[nodiscard]] VolumeFileReader container_file_reader(std::shared_ptr<const core::ApfsContainer> container);

struct OverlayChange {
  std::string path;
  std::string action;  // "mkdir", "deleted" or a staged file's action
  std::uint64_t size_bytes = 0;
  std::optional<std::string> renamed_from;
  friend bool operator==(const OverlayChange&, const OverlayChange&) = default;
};

struct OverlaySummary {
  bool active = false;
  std::string staging_dir;
  std::uint64_t change_count = 0;
  std::vector<OverlayChange> changes;
  friend bool operator==(const OverlaySummary&, const OverlaySummary&) = default;
};

// Writes a staged file's bytes into the open host file `fd`, in pieces, so a
// large volume file never sits whole in memory.
using ContentWriter = std::function<std::expected<void, std::string>(int fd)>;

// Host files and folders read for an import before anything is staged: the
// files already copied into private temporaries of the staging folder, so
// the overlay's tables are touched only by `commit_import`.
class ImportBatch;

namespace internal {
class StagingJournal;
}  // namespace internal

// Changes to a raw source, staged on the host and never written to the
// source. The staging folder is private: made fresh (random name, mode 0700)
// below a per-user base folder that must be a real folder owned by this
// user, and every staged file is made 0600, since decrypted content of
// encrypted volumes lands there.
//
// Every path an operation receives is put once into the form the engine
// gives user input (`core::normalize_apfs_path`): blanks around it trimmed,
// "\\" read as "/", empty and "." parts dropped, ".." taking a part away. A
// new name joined to a folder stays as given. The root, in any spelling, is
// never the target of a change.
//
// A rename, move, copy, duplicate or import stages all it carries or, on
// failure, nothing: the tables and the staging folder are as they were.
// Staged copies are never written in place once made, so a copy or rename
// links or renames them and the time under the caller's mutex does not grow
// with a file's size.
//
// While an overlay lives it holds a lock on its staging folder; a new overlay
// removes every staging folder below the base whose lock nobody holds, the
// leftovers of a process that was killed.
//
// Not thread-safe: the caller guards every call with one mutex, except
// `prepare_import`, which reads host files and copies their bytes without
// touching the tables and runs outside that mutex.
class SafeOverlay {
 public:
  // A new overlay staging below the system's temporary folder.
  [[nodiscard]] static OverlayResult<std::unique_ptr<SafeOverlay>> create(std::string_view label);
  // The same below `temp_root` (tests and callers with a folder of their own).
  [[nodiscard]] static OverlayResult<std::unique_ptr<SafeOverlay>> create_in(const std::filesystem::path& temp_root,
                                                                             std::string_view label);
  ~SafeOverlay();
  SafeOverlay(const SafeOverlay&) = delete;
  SafeOverlay& operator=(const SafeOverlay&) = delete;

  [[nodiscard]] const std::filesystem::path& staging_dir() const { return staging_path_; }

  // Empties the tables and the staging folder; the folder itself stays, 0700.
  void clear();

  // The host path a canonical key's staged copy has.
  [[nodiscard]] OverlayResult<std::filesystem::path> host_path_for(std::string_view path) const;
  [[nodiscard]] bool is_deleted(std::string_view path) const;
  // The host copy of a staged file; none for a file whose bytes stay in
  // the volume (see `staged_volume_file`), a deleted path or an unstaged one.
  [[nodiscard]] std::optional<std::filesystem::path> staged_file_path(std::string_view path) const;
  // The volume file whose bytes stand for the staged file at `path`.
  [[nodiscard]] std::optional<VolumeFileRef> staged_volume_file(std::string_view path) const;

  [[nodiscard]] OverlayResult<std::string> create_dir(std::string_view parent, std::string_view name);
  [[nodiscard]] OverlayResult<std::string> write_file(std::string_view path, host::Bytes bytes,
                                                      std::string_view action);
  [[nodiscard]] OverlayResult<void> delete_entry(std::string_view path);
  // A folder (the flag set, or a folder created in the overlay) is staged
  // with its whole subtree: the volume's entries of `subtree` when given and
  // the overlay's own entries below it.
  //
  // A rename or move onto a name the merged view already shows is refused
  // with `kNameTaken`; a copy or duplicate takes a numbered copy name
  // instead. Whether the live volume has the target is the caller's to say
  // (`target_in_volume`), asked of the engine before the mutex is taken for
  // the path that `rename_target` or `transfer_target` names.
  [[nodiscard]] OverlayResult<std::string> rename_entry(std::string_view path, std::string_view new_name,
                                                        const std::optional<host::Buffer>& bytes, bool is_folder,
                                                        const VolumeSubtree* subtree = nullptr,
                                                        bool target_in_volume = false);
  [[nodiscard]] OverlayResult<std::string> transfer_entry(std::string_view source, std::string_view destination,
                                                          std::string_view mode,
                                                          const std::optional<host::Buffer>& bytes, bool is_folder,
                                                          const VolumeSubtree* subtree = nullptr,
                                                          bool target_in_volume = false);
  // The same with a file's content streamed by `content` (empty: none).
  [[nodiscard]] OverlayResult<std::string> rename_entry(std::string_view path, std::string_view new_name,
                                                        const ContentWriter& content, bool is_folder,
                                                        const VolumeSubtree* subtree = nullptr,
                                                        bool target_in_volume = false);
  [[nodiscard]] OverlayResult<std::string> transfer_entry(std::string_view source, std::string_view destination,
                                                          std::string_view mode, const ContentWriter& content,
                                                          bool is_folder, const VolumeSubtree* subtree = nullptr,
                                                          bool target_in_volume = false);
  // The path a rename or transfer lands on first (before any copy name).
  [[nodiscard]] static std::string rename_target(std::string_view path, std::string_view new_name);
  [[nodiscard]] static std::string transfer_target(std::string_view source, std::string_view destination,
                                                   std::string_view mode);

  // Import in two steps: `prepare_import` (outside the caller's mutex) reads
  // the host tree and streams each file into a private temporary here;
  // `commit_import` (under it) puts them in place and records them.
  [[nodiscard]] OverlayResult<ImportBatch> prepare_import(std::string_view destination,
                                                          const std::filesystem::path& host_path) const;
  [[nodiscard]] OverlayResult<std::uint64_t> commit_import(ImportBatch batch);
  // Runs `content` now, outside the caller's mutex, into an unnamed file
  // (O_TMPFILE, 0600, gone when the last writer is dropped) of the private
  // staging folder, so that a slow read (a compressed or encrypted volume
  // file) holds no lock; the writer it returns only copies those bytes on,
  // inside the kernel where it can.
  [[nodiscard]] OverlayResult<ContentWriter> read_ahead(const ContentWriter& content) const;
  // Both steps at once.
  [[nodiscard]] OverlayResult<std::uint64_t> import_host_path(std::string_view destination,
                                                              const std::filesystem::path& host_path);

  [[nodiscard]] std::vector<core::FileEntry> merge_dir_entries(std::string_view folder,
                                                               std::vector<core::FileEntry> listing) const;
  [[nodiscard]] OverlaySummary summary() const;
  // Files whose bytes stay in the volume are read through `reader`.
  [[nodiscard]] OverlayResult<std::uint64_t> apply_to_host_dir(const std::filesystem::path& destination,
                                                               const VolumeFileReader& reader = {}) const;

  // The tables, for inspection.
  [[nodiscard]] const std::unordered_set<std::string>& deleted() const { return deleted_; }
  [[nodiscard]] const std::unordered_set<std::string>& created_dirs() const { return created_dirs_; }
  [[nodiscard]] const std::unordered_map<std::string, StagedFile>& files() const { return files_; }

 private:
  SafeOverlay(host::HostDir base, host::HostDir staging, host::UniqueFd lock, std::string staging_name,
              std::filesystem::path staging_path)
      : base_(std::move(base)),
        staging_(std::move(staging)),
        lock_(std::move(lock)),
        staging_name_(std::move(staging_name)),
        staging_path_(std::move(staging_path)) {}

  struct Tables {
    std::unordered_set<std::string> deleted;
    std::unordered_set<std::string> created_dirs;
    std::unordered_map<std::string, StagedFile> files;
  };
  // Runs `change`; when it fails, the staging folder and the tables go back
  // to how they were before it.
  template <class T>
  [[nodiscard]] OverlayResult<T> all_or_nothing(const std::function<OverlayResult<T>()>& change);
  // Whether the merged view shows `key` through the overlay's own tables.
  [[nodiscard]] bool shows_staged(const std::string& key) const;
  // Makes the staging folder `rel` with its missing parents.
  [[nodiscard]] OverlayResult<void> make_staging_dirs(std::string_view rel);
  // Before a staged copy at `rel` is written: a file there is set aside
  // (to come back on failure) and `rel` noted as made.
  [[nodiscard]] OverlayResult<void> before_replacing(const std::string& rel);

  // The stored key a path stands for (see the class comment).
  [[nodiscard]] std::string key_for(std::string_view path) const;
  [[nodiscard]] bool is_deleted_key(const std::string& key) const;
  [[nodiscard]] bool is_created_folder(const std::string& key) const;
  [[nodiscard]] bool is_taken(const std::string& key, const std::string& source) const;
  [[nodiscard]] OverlayResult<std::string> relative_for(const std::string& key) const;
  [[nodiscard]] OverlayResult<std::string> create_dir_key(const std::string& key);
  [[nodiscard]] OverlayResult<void> write_key(const std::string& key, host::Bytes bytes, std::string_view action);
  [[nodiscard]] OverlayResult<void> write_key(const std::string& key, const ContentWriter& content,
                                              std::string_view action);
  [[nodiscard]] OverlayResult<void> copy_staged(const std::string& from_key, const std::string& to_key,
                                                std::string_view action);
  [[nodiscard]] OverlayResult<std::string> free_copy_name(const std::string& folder, const std::string& name,
                                                          const std::string& source) const;
  void delete_key(const std::string& key);
  [[nodiscard]] OverlayResult<void> stage_subtree(const std::string& source, const std::string& target,
                                                  std::string_view action, bool renamed, const VolumeSubtree* subtree);
  [[nodiscard]] std::uint64_t staged_size(const StagedFile& file) const;

  host::HostDir base_;                           // the per-user base folder
  host::HostDir staging_;                        // the private staging folder, anchor of every staged path
  host::UniqueFd lock_;                          // the staging folder, locked while the overlay lives
  internal::StagingJournal* journal_ = nullptr;  // the undo record of the change running
  std::string staging_name_;
  std::filesystem::path staging_path_;
  std::unordered_set<std::string> deleted_;
  std::unordered_set<std::string> created_dirs_;
  std::unordered_map<std::string, StagedFile> files_;
};

class ImportBatch {
 public:
  ImportBatch(const ImportBatch&) = delete;
  ImportBatch& operator=(const ImportBatch&) = delete;
  ImportBatch(ImportBatch&& other) noexcept
      : staging_(std::move(other.staging_)),
        destination(std::move(other.destination)),
        temp_dir(std::exchange(other.temp_dir, {})),
        items(std::move(other.items)),
        skipped_(other.skipped_) {}
  ImportBatch& operator=(ImportBatch&&) = delete;
  ~ImportBatch();

  // Special entries (pipes, devices, sockets) met and left out.
  [[nodiscard]] std::uint64_t skipped() const { return skipped_; }

  struct Item {
    std::string rel;  // below the destination folder, the imported name first
    bool is_dir = false;
    std::string temp;  // a file's temporary, relative to the staging folder
  };

 private:
  friend class SafeOverlay;
  ImportBatch() = default;

  std::optional<host::HostDir> staging_;
  std::string destination;
  std::string temp_dir;  // the batch's private folder in the staging folder
  std::vector<Item> items;
  std::uint64_t skipped_ = 0;
};

}  // namespace vandrel::app
