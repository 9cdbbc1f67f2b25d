// Export of a file or a folder tree of a volume view into a host folder.
#include "vandrel/core/features/export.h"

#include <fmt/format.h>

#include "export_internal.h"
#include "vandrel/core/base/text.h"
#include "vandrel/core/format/file_kind.h"
#include "vandrel/host/path_text.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"

namespace vandrel::core {
namespace {

constexpr std::string_view kSymlinkXattr = "com.apple.fs.symlink";

std::string shown(const std::filesystem::path& path) { return host::to_valid_utf8(path.native()); }

// The target text of a symbolic link, empty when it cannot be read.
std::string symlink_target(const ApfsVolume& volume, const InodeRecord& inode) {
  const auto xattrs = volume.tree().read_xattr_records(inode.inode);
  if (!xattrs) return {};
  for (const XattrRecord& xattr : *xattrs) {
    if (xattr.name != kSymlinkXattr) continue;
    const auto value = volume.data().resolve_xattr_bytes(xattr);
    return value ? read_c_string(*value, value->size()) : std::string();
  }
  return {};
}

// Temporaries that a killed export left in a folder it wrote to are removed
// when an export writes there again. The sweep is housekeeping: a folder it
// cannot read will fail the export's own writes clearly enough.
void sweep_leftovers(const host::HostDir& folder) { static_cast<void>(folder.sweep_stale_temporaries()); }

ApfsResult<host::HostDir> make_folder(const host::HostDir& parent, std::string_view name) {
  auto made = parent.make_dirs(name);
  if (!made) return std::unexpected(host_failure(made.error()));
  return std::move(*made);
}

}  // namespace

ApfsResult<std::string> sanitize_filename(std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos)
    return std::unexpected(ApfsError::unsafe_path(std::string(name)));
  return std::string(name);
}

ApfsResult<void> export_dir_recursive(const ApfsVolume& volume, const InodeRecord& folder,
                                      const host::HostDir& host_folder, bool verify, const CancelFlag* cancel,
                                      ExportReport& report, std::uint32_t depth) {
  if (depth > kMaxExportDepth) {
    report.warnings.push_back(fmt::format("Maximum directory recursion depth ({}) reached", kMaxExportDepth));
    return {};
  }
  const std::vector<DirRecord> records = VANDREL_TRY(volume.tree().read_dir_records(folder.inode));
  sweep_leftovers(host_folder);
  for (const DirRecord& record : records) {
    if (is_cancelled(cancel)) return std::unexpected(ApfsError::cancelled());
    // A stored name with a zero byte inside was cut there on reading; the
    // zero is put back so the refusal shows what the volume holds.
    const std::string stored = record.embedded_nul ? record.name + '\0' : record.name;
    auto name = sanitize_filename(stored);
    if (!name) {
      report.warnings.push_back(name.error().message());
      continue;
    }
    auto child = volume.tree().read_inode(record.file_id);
    if (!child) {
      report.warnings.push_back(fmt::format("Could not read inode {} ({})", record.file_id, *name));
      continue;
    }
    switch (file_kind_from_mode(child->mode)) {
      case FileKind::directory: {
        // Whatever stands in the way of the folder (a link, a file, a FIFO)
        // is left as it is; the folder and its content are passed over.
        auto sub = make_folder(host_folder, *name);
        if (!sub) {
          report.warnings.push_back(fmt::format("{}: {}", *name, sub.error().message()));
          break;
        }
        ++report.dirs_created;
        VANDREL_TRY_VOID(export_dir_recursive(volume, *child, *sub, verify, cancel, report, depth + 1));
        break;
      }
      case FileKind::file: {
        auto exported =
            export_single_file(volume, *child, host_folder, *name, verify, cancel, host::FolderSync::kByCaller);
        if (!exported) {
          if (exported.error().kind == ApfsErrorKind::cancelled) return std::unexpected(exported.error());
          report.warnings.push_back(fmt::format("{}: {}", *name, exported.error().message()));
          break;
        }
        ++report.files_exported;
        report.bytes_written += exported->bytes_written;
        break;
      }
      case FileKind::symlink:
        ++report.symlinks_exported;
        report.warnings.push_back(fmt::format("Symlink '{}' -> '{}' skipped for cross-platform safety", *name,
                                              symlink_target(volume, *child)));
        break;
      case FileKind::other:
        break;
    }
  }
  // The renames of this folder's files, made durable once for all of them.
  if (const auto synced = host_folder.sync(); !synced) return std::unexpected(host_failure(synced.error()));
  return {};
}

ApfsResult<ExportReport> export_path(const ApfsVolume& volume, std::string_view path,
                                     const std::filesystem::path& destination, bool verify, const CancelFlag* cancel) {
  // Names come from the resolved path, in the volume's own spelling: a
  // normalised one would trim "notes " to "notes" or cut "a\\b" to "b".
  const auto [inode, resolved] = VANDREL_TRY(volume.resolve_path(path));
  auto root = host::HostDir::create(destination);
  if (!root) return std::unexpected(host_failure(root.error()));
  ExportReport report;
  report.destination = shown(destination);
  switch (file_kind_from_mode(inode.mode)) {
    case FileKind::directory: {
      const std::string name = VANDREL_TRY(
          sanitize_filename(resolved == "/" ? volume.superblock().name : std::string(host::last_path_part(resolved))));
      const host::HostDir folder = VANDREL_TRY(make_folder(*root, name));
      report.dirs_created = 1;
      report.destination = shown(destination / name);
      VANDREL_TRY_VOID(export_dir_recursive(volume, inode, folder, verify, cancel, report, 0));
      return report;
    }
    case FileKind::file: {
      const std::string name = VANDREL_TRY(sanitize_filename(host::last_path_part(resolved)));
      sweep_leftovers(*root);
      ExportedFile exported = VANDREL_TRY(export_single_file(volume, inode, *root, name, verify, cancel));
      report.files_exported = 1;
      report.bytes_written = exported.bytes_written;
      report.sha256 = std::move(exported.sha256);
      report.destination = shown(destination / name);
      return report;
    }
    case FileKind::symlink:
      report.warnings.push_back(fmt::format("Skipped standalone symlink: {}", resolved));
      return report;
    case FileKind::other:
      report.warnings.push_back(fmt::format("Skipped special device/socket entry: {}", resolved));
      return report;
  }
  return report;
}

}  // namespace vandrel::core
