/*
 * Imports host files and folders into the overlay in two steps. `prepare_import` checks the picked
 * path, opens it and walks it with an `Importer`, which copies each regular file into a numbered
 * temporary inside a private ".import-" folder of the staging folder and records folders and files
 * as batch items, each folder before its contents; no table is touched. `commit_import` then, all
 * or nothing, creates each folder key and renames each temporary onto its staged path as "added".
 * The batch's destructor removes its temporary folder. `read_ahead` fills an unnamed staging file
 * the same way, outside the mutex.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <set>

#include "overlay_internal.h"
#include "vandrel/app/overlay/overlay_paths.h"
#include "vandrel/app/overlay/safe_overlay.h"
#include "vandrel/host/folder_reader.h"
#include "vandrel/host/unique_fd.h"
#include "vandrel/host/utf8.h"

// Importing host files and folders. Links are followed, as the user picked
// what they point to; a visited set of folders and a depth cap keep a link
// to an ancestor (or any loop) from recursing without end.

namespace vandrel::app {

namespace {

// The depth cap counts folders below the picked one (which is depth 0); the entry cap counts every
// folder and regular file opened, the picked one included.
constexpr std::uint32_t kMaxImportDepth = 64;
constexpr std::uint64_t kMaxImportEntries = 1'000'000;

std::string os_text(int error_number) { return host::os_failure(error_number).message; }

class Importer {
 public:
  Importer(const host::HostDir& staging, std::string temp_dir, std::vector<ImportBatch::Item>& items,
           std::uint64_t& skipped)
      : staging_(staging), temp_dir_(std::move(temp_dir)), items_(items), skipped_(skipped) {}

  // Imports the entry `name` opened as `fd` (links followed) to `rel`, the
  // path below the import's destination.
  std::expected<void, std::string> import(host::UniqueFd fd, const std::string& rel, std::uint32_t depth) {
    struct stat status{};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(os_text(errno));
    // Counted before the entry is classified; passing the cap fails the whole import.
    if (++entries_ > kMaxImportEntries)
      return std::unexpected(fmt::format("Import holds more than {} entries", kMaxImportEntries));
    if (S_ISREG(status.st_mode)) return import_file(fd, rel);
    if (!S_ISDIR(status.st_mode)) {
      ++skipped_;  // devices, pipes, sockets: nothing staged, but counted
      return {};
    }
    // Keyed by device and inode: a folder reached a second time (a link to an ancestor, or two
    // links to one folder) adds nothing, which is also what ends a loop.
    if (!visited_.insert({status.st_dev, status.st_ino}).second) return {};  // met before, through a link
    // Checked after the visited set, so only a chain of distinct folders deeper than 64 fails.
    if (depth > kMaxImportDepth)
      return std::unexpected(fmt::format("Import is nested deeper than {} folders", kMaxImportDepth));
    // Pushed before the children, so `commit_import` creates the folder before anything below it.
    items_.push_back({rel, true, {}});
    // Entries that the listing fails to deliver are skipped.
    auto opened = host::FolderReader::open(fd.get(), host::Unreadable::kSkip);
    if (!opened) return std::unexpected(std::move(opened).error().message);
    host::FolderReader& reader = *opened;
    for (;;) {
      auto listed = reader.next();
      if (!listed) return std::unexpected(std::move(listed).error().message);
      if (!*listed) break;
      const std::string name((*listed)->name);
      // A name that is not valid UTF-8 fails the whole import rather than being altered.
      if (host::to_valid_utf8(name) != name) return std::unexpected(std::string("Invalid source filename"));
      VANDREL_TRY_VOID(validate_entry_name(name));
      // Only folders and regular files are opened: opening a pipe or a
      // device could block or act on it.
      struct stat target{};
      // Flags 0 follow links, so a link is judged, and skipped or opened, by what it points to.
      if (::fstatat(reader.fd(), name.c_str(), &target, 0) != 0) return std::unexpected(os_text(errno));
      if (!S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
        ++skipped_;
        continue;
      }
      // O_NONBLOCK keeps the open itself from blocking; `import_file` clears it before reading.
      const int child = ::openat(reader.fd(), name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (child < 0) return std::unexpected(os_text(errno));
      // Recursion goes one level per folder, and `rel` grows by one component.
      VANDREL_TRY_VOID(import(host::UniqueFd(child), rel + "/" + name, depth + 1));
    }
    return {};
  }

 private:
  std::expected<void, std::string> import_file(const host::UniqueFd& fd, const std::string& rel) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Reads for the copy then run in blocking mode.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_text(errno));
    // Named by the item count at this moment; every file's item is pushed after its copy, so the
    // next file sees a larger count: a third item gives "<temp_dir>/2".
    const std::string temp = fmt::format("{}/{}", temp_dir_, items_.size());
    VANDREL_TRY_VOID(internal::write_via_sibling(
        staging_, temp, [&](int to) { return internal::copy_fd(fd.get(), to); }, 0600, host::Replace::kNo));
    items_.push_back({rel, false, temp});
    return {};
  }

  const host::HostDir& staging_;
  std::string temp_dir_;
  std::vector<ImportBatch::Item>& items_;
  std::uint64_t& skipped_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  std::uint64_t entries_ = 0;
};

// The last component of a host path, trailing slashes ignored.
std::optional<std::string> last_component(const std::filesystem::path& path) {
  // Trailing slashes go but a lone "/" stays: "/a/b/" gives "b", while "/" gives an empty name and
  // so nothing.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::size_t slash = text.rfind('/');
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || host::to_valid_utf8(name) != name) return std::nullopt;
  return name;
}

}  // namespace

ImportBatch::~ImportBatch() {
  // A moved-from batch has an empty `temp_dir` (see the move constructor), so only one batch
  // removes the folder; a failed removal is ignored.
  if (staging_ && !temp_dir.empty())
    if (auto removed = staging_->remove_tree(temp_dir); !removed) {
      // Left in the private staging folder, which goes with the overlay.
    }
}

OverlayResult<ImportBatch> SafeOverlay::prepare_import(std::string_view destination,
                                                       const std::filesystem::path& host_path) const {
  // Checked first because `c_str` would cut the path at an embedded NUL.
  if (destination.find('\0') != std::string_view::npos || host_path.native().find('\0') != std::string::npos)
    return std::unexpected(std::string("Invalid source filename"));
  struct stat status{};
  // `stat` follows a link, so a picked link is judged by its target.
  if (::stat(host_path.c_str(), &status) != 0) return std::unexpected(os_text(errno));
  const auto name = last_component(host_path);
  if (!name) return std::unexpected(std::string("Invalid source filename"));
  VANDREL_TRY_VOID(validate_entry_name(*name));

  ImportBatch batch;
  batch.destination = std::string(destination);
  // A special entry yields an empty batch with one skip; committing it stages nothing and returns
  // 0.
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    batch.skipped_ = 1;  // nothing to stage
    return batch;
  }
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_text(errno));
  host::UniqueFd opened(fd);
  // The batch holds its own handle on the staging folder, so it can work and clean up without the
  // overlay's tables.
  auto staging = staging_.duplicate();
  if (!staging) return std::unexpected(staging.error().message);
  batch.staging_ = std::move(*staging);
  auto temp = batch.staging_->make_private_dir(".import-");
  if (!temp) return std::unexpected(temp.error().message);
  batch.temp_dir = *temp;
  Importer importer(*batch.staging_, batch.temp_dir, batch.items, batch.skipped_);
  VANDREL_TRY_VOID(importer.import(std::move(opened), *name, 0));
  return batch;
}

OverlayResult<std::uint64_t> SafeOverlay::commit_import(ImportBatch batch) {
  // All of the batch or, on a failure, none of it.
  return all_or_nothing<std::uint64_t>([&]() -> OverlayResult<std::uint64_t> {
    // The destination key is computed here, under the caller's mutex, not in `prepare_import`.
    const std::string folder = key_for(batch.destination);
    std::uint64_t count = 0;
    for (const ImportBatch::Item& item : batch.items) {
      const std::string key = join_apfs(folder, item.rel);
      if (item.is_dir) {
        VANDREL_TRY(create_dir_key(key));
        continue;
      }
      const std::string rel = VANDREL_TRY(relative_for(key));
      const std::string parent = internal::key_parent(key);
      // Root children need no staging folder; `substr(1)` drops the leading "/".
      if (parent != "/") VANDREL_TRY_VOID(make_staging_dirs(parent.substr(1)));
      // A staged copy already at `rel` is set aside so that a failure can bring it back.
      VANDREL_TRY_VOID(before_replacing(rel));
      // Replaces a regular file at `rel`, nothing else.
      if (auto moved = staging_.rename(item.temp, rel, host::Replace::kRegularFile); !moved)
        return std::unexpected(moved.error().message);
      // An earlier deletion of the same path is undone, since the file now exists.
      deleted_.erase(key);
      files_[key] = StagedFile{staging_path_ / rel, "added", std::nullopt, std::nullopt, std::nullopt};
      ++count;
    }
    // Only files are counted, not folders.
    return count;
  });
}

OverlayResult<ContentWriter> SafeOverlay::read_ahead(const ContentWriter& content) const {
  auto file = staging_.open_file(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (!file) return std::unexpected(file.error().message);
  // The descriptor is shared, so every copy of the returned writer reads the same unnamed file,
  // which lasts until the last copy is dropped.
  internal::ReadAheadFile ahead{std::make_shared<host::UniqueFd>(std::move(*file))};
  VANDREL_TRY_VOID(content(ahead.file->get()));
  return ahead;
}

OverlayResult<std::uint64_t> SafeOverlay::import_host_path(std::string_view destination,
                                                           const std::filesystem::path& host_path) {
  // Runs both steps under whatever lock the caller already holds, so the host read is not kept
  // outside it.
  ImportBatch batch = VANDREL_TRY(prepare_import(destination, host_path));
  return commit_import(std::move(batch));
}

}  // namespace vandrel::app
