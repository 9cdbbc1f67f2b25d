/*
 * Copies host files and folders into host folders, each file through a temporary that is only
 * renamed into place once written. `prepare_copy` opens the source with links refused, streams it
 * into an exclusive ".part" temporary and can hash the bytes read back. `copy_file_atomic` commits
 * one such file. `copy_dir_recursive` walks a tree through `copy_entries`, which hands each
 * prepared file to a `Batch` for one flush, the renames and a single folder sync. Problems inside
 * a tree become report warnings instead of failures.
 */
#include "mounted_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "path_shield.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"
#include "vandrel/host/sha256.h"

namespace vandrel::app::internal {
namespace {

// Each warning reads "shown: why", with the shown name first made valid UTF-8.
void warn(core::ExportReport& report, std::string_view shown, std::string_view why) {
  report.warnings.push_back(fmt::format("{}: {}", host::to_valid_utf8(shown), why));
}

// Files of one folder written but not yet in place: flushed together with
// one syncfs, then each renamed into place, then the folder flushed once.
// Flushing file by file would cost one disk round trip per file.
class Batch {
 public:
  // When `add` reaches this count it commits at once, so a large folder never holds more than 64
  // open temporaries.
  static constexpr std::size_t kFiles = 64;  // open temporaries at most

  Batch(const host::HostDir& target, core::ExportReport& report, mode_t mode)
      : target_(target), report_(report), mode_(mode) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // Committing here places files added after the last full batch when the Batch goes out of scope.
  ~Batch() { commit(); }

  void add(PreparedCopy copy, std::string shown) {
    files_.push_back({std::move(copy), std::move(shown)});
    if (files_.size() == kFiles) commit();
  }

  void commit() {
    if (files_.empty()) return;
    // All pending temporaries sit in the same target folder, so one syncfs through the first
    // covers them all. If it fails, its error becomes the warning of every pending file.
    const auto flushed = files_.front().copy.file.sync_file_system();
    bool renamed = false;
    for (Pending& pending : files_) {
      // A file that cannot be flushed is never put in place: its temporary goes.
      auto done = flushed ? pending.copy.file.commit(mode_, host::Replace::kRegularFile, host::FolderSync::kByCaller,
                                                     host::FileSync::kFlushed)
                          : flushed;
      if (!done) {
        warn(report_, pending.shown, done.error().message);
        continue;
      }
      // The folder is synced only when at least one rename happened, and then once per batch.
      renamed = true;
      ++report_.files_exported;
      report_.bytes_written += pending.copy.copied.bytes;
    }
    // Failed temporaries are dropped with the rest and never placed.
    files_.clear();
    if (renamed) {
      if (const auto synced = target_.sync(); !synced)
        warn(report_, target_.path().filename().native(), synced.error().message);
    }
  }

 private:
  struct Pending {
    PreparedCopy copy;
    std::string shown;
  };
  const host::HostDir& target_;
  core::ExportReport& report_;
  mode_t mode_;
  std::vector<Pending> files_;
};

void copy_entries(const host::HostDir& source, const host::HostDir& target, core::ExportReport& report,
                  std::uint32_t depth, const std::string& prefix, mode_t file_mode) {
  // The listing comes before the depth check so the warning can count what was skipped. For
  // example, a folder one level too deep holding 3 entries gives one warning naming 3 entries, and
  // an empty one gives none.
  const auto entries = source.list("");
  if (!entries) {
    warn(report, prefix.empty() ? "." : prefix, entries.error().message);
    return;
  }
  if (depth > kMaxCopyDepth) {
    if (!entries->empty())
      warn(report, prefix,
           fmt::format("lies deeper than {} levels; its {} entries were not copied", kMaxCopyDepth, entries->size()));
    return;
  }
  Batch batch(target, report, file_mode);
  for (const host::HostEntry& entry : *entries) {
    std::string shown = join_relative(prefix, entry.name);
    // The kind is decided by this stat of the name, not by the listing.
    const auto status = source.stat(entry.name);
    if (!status) {
      warn(report, shown, status.error().message);
      continue;
    }
    if (S_ISREG(status->st_mode)) {
      // The copy keeps the source's name, and folder copies are never hashed.
      auto prepared = prepare_copy(source, entry.name, target, entry.name, false);
      if (!prepared)
        warn(report, shown, prepared.error());
      else
        batch.add(std::move(*prepared), std::move(shown));
    } else if (S_ISDIR(status->st_mode)) {
      // A folder that cannot be opened or made is warned about once, and its whole subtree is
      // skipped.
      auto from = source.open_dir(entry.name);
      if (!from) {
        warn(report, shown, from.error().message);
        continue;
      }
      auto to = target.make_dirs(entry.name, 0777);
      if (!to) {
        warn(report, shown, to.error().message);
        continue;
      }
      ++report.dirs_created;
      batch.commit();  // no temporaries stay open while the tree below is copied
      copy_entries(*from, *to, report, depth + 1, shown, file_mode);
    } else if (S_ISLNK(status->st_mode)) {
      warn(report, shown, kLinkNotCopied);
    } else {
      warn(report, shown, kOtherNotCopied);
    }
  }
}

}  // namespace

std::expected<PreparedCopy, std::string> prepare_copy(const host::HostDir& from_dir, std::string_view from,
                                                      const host::HostDir& to_dir, std::string_view to, bool digest) {
  // A symbolic link at `from` is refused here rather than followed.
  auto source = from_dir.open_read(from, host::Links::kRefuse);
  if (!source) return std::unexpected(std::move(source).error().message);
  auto file = to_dir.create_atomic(to, ".part");
  if (!file) return std::unexpected(std::move(file).error().message);
  const auto appended = file->append_from(source->fd.get());
  if (!appended) return std::unexpected(appended.error().message);
  // The byte count is what `append_from` reports having written into the temporary.
  PreparedCopy out{.file = std::move(*file), .copied = {.bytes = *appended, .sha256 = std::nullopt}};
  if (digest) {
    // The digest is of the bytes as written, read back from the temporary.
    auto hash = VANDREL_TRY(host::Sha256Stream::start());
    auto buffer = host::try_make_buffer(kCopyChunk);
    if (!buffer) return std::unexpected(host::os_failure(ENOMEM).message);
    // The loop reads until `offset` reaches the written count and retries on EINTR. A read of 0
    // before then means the temporary is shorter than what was written, and it is reported as EIO.
    for (std::uint64_t offset = 0; offset < out.copied.bytes;) {
      const ssize_t got = ::pread(out.file.fd(), buffer->data(), buffer->size(), static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(host::os_failure(errno).message);
      if (got == 0) return std::unexpected(host::os_failure(EIO).message);
      hash.update(host::Bytes(buffer->data(), static_cast<std::size_t>(got)));
      offset += static_cast<std::uint64_t>(got);
    }
    out.copied.sha256 = hash.finish();
  }
  return out;
}

std::expected<CopiedFile, std::string> copy_file_atomic(const host::HostDir& from_dir, std::string_view from,
                                                        const host::HostDir& to_dir, std::string_view to, bool digest,
                                                        host::Replace replace, host::FolderSync folder_sync) {
  auto prepared = VANDREL_TRY(prepare_copy(from_dir, from, to_dir, to, digest));
  // Unlike a Batch, the caller chooses how an existing target is replaced and whether the folder
  // is synced.
  if (const auto committed = prepared.file.commit(host::apply_umask(0666), replace, folder_sync); !committed)
    return std::unexpected(committed.error().message);
  return std::move(prepared.copied);
}

void copy_dir_recursive(const host::HostDir& source, const host::HostDir& target, core::ExportReport& report,
                        std::uint32_t depth) {
  // The empty prefix makes a failed top-level listing warn under ".".
  copy_entries(source, target, report, depth, {}, host::apply_umask(0666));
}

}  // namespace vandrel::app::internal
