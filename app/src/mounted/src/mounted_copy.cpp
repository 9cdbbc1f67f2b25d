#include "mounted_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "vandrel/host/utf8.h"
#include "vandrel/mount/sha256_stream.h"

namespace vandrel::app::internal {
namespace {

std::string join_relative(std::string_view prefix, std::string_view name) {
  return prefix.empty() ? std::string(name) : fmt::format("{}/{}", prefix, name);
}

void warn(core::ExportReport& report, std::string_view shown, std::string_view why) {
  report.warnings.push_back(fmt::format("{}: {}", host::to_valid_utf8(shown), why));
}

void copy_entries(const host::HostDir& source, const host::HostDir& target, core::ExportReport& report,
                  std::uint32_t depth, const std::string& prefix) {
  const auto entries = source.list("");
  if (!entries) {
    warn(report, prefix.empty() ? "." : prefix, entries.error().message);
    return;
  }
  if (depth > kMaxCopyDepth) {
    if (!entries->empty())
      warn(report, prefix, fmt::format("lies deeper than {} levels; its {} entries were not copied", kMaxCopyDepth,
                                       entries->size()));
    return;
  }
  bool wrote_files = false;
  for (const host::HostEntry& entry : *entries) {
    const std::string shown = join_relative(prefix, entry.name);
    const auto status = source.stat(entry.name);
    if (!status) {
      warn(report, shown, status.error().message);
      continue;
    }
    if (S_ISREG(status->st_mode)) {
      const auto copied = copy_file_atomic(source, entry.name, target, entry.name, false, host::Replace::kRegularFile,
                                           host::FolderSync::kByCaller);
      if (!copied) {
        warn(report, shown, copied.error());
        continue;
      }
      wrote_files = true;
      ++report.files_exported;
      report.bytes_written += copied->bytes;
    } else if (S_ISDIR(status->st_mode)) {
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
      copy_entries(*from, *to, report, depth + 1, shown);
    } else if (S_ISLNK(status->st_mode)) {
      warn(report, shown, kLinkNotCopied);
    } else {
      warn(report, shown, kOtherNotCopied);
    }
  }
  // The new names are made durable once per folder, not once per file.
  if (wrote_files) {
    if (const auto synced = target.sync(); !synced) warn(report, prefix.empty() ? "." : prefix, synced.error().message);
  }
}

}  // namespace

std::expected<CopiedFile, std::string> copy_file_atomic(const host::HostDir& from_dir, std::string_view from,
                                                        const host::HostDir& to_dir, std::string_view to, bool digest,
                                                        host::Replace replace, host::FolderSync folder_sync) {
  auto source = from_dir.open_read(from, host::Links::kRefuse);
  if (!source) return std::unexpected(std::move(source).error().message);
  std::optional<mount::Sha256Stream> hash;
  if (digest) {
    auto started = mount::Sha256Stream::start();
    if (!started) return std::unexpected(std::move(started).error());
    hash = std::move(*started);
  }
  auto file = to_dir.create_atomic(to, ".part");
  if (!file) return std::unexpected(std::move(file).error().message);
  CopiedFile out;
  if (!hash) {
    // Without a digest the bytes need not pass through here at all.
    const auto appended = file->append_from(source->fd.get());
    if (!appended) return std::unexpected(appended.error().message);
    out.bytes = *appended;
  } else {
    // One buffer, reused: each piece is written and digested in one pass.
    auto buffer = host::try_make_buffer(kCopyChunk);
    if (!buffer) return std::unexpected(host::os_failure(ENOMEM).message);
    for (;;) {
      const ssize_t got = ::read(source->fd.get(), buffer->data(), buffer->size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(host::os_failure(errno).message);  // the temporary goes with `file`
      }
      if (got == 0) break;
      const host::Bytes piece(buffer->data(), static_cast<std::size_t>(got));
      if (const auto wrote = file->write(piece); !wrote) return std::unexpected(wrote.error().message);
      hash->update(piece);
      out.bytes += static_cast<std::uint64_t>(got);
    }
  }
  if (const auto committed = file->commit(host::apply_umask(0666), replace, folder_sync); !committed)
    return std::unexpected(committed.error().message);
  if (hash) out.sha256 = hash->finish();
  return out;
}

void copy_dir_recursive(const host::HostDir& source, const host::HostDir& target, core::ExportReport& report,
                        std::uint32_t depth) {
  copy_entries(source, target, report, depth, {});
}

}  // namespace vandrel::app::internal
