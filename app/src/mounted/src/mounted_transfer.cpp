// Copies, moves and duplicates within a mounted volume, and imports of host
// files and folders into it. Sources are read without following a link and
// targets are made exclusively, so a planted link is never written through;
// "into itself" is decided by device and inode, never by path text.
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "mounted_copy.h"
#include "path_shield.h"
#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/app/overlay/copy_names.h"
#include "vandrel/app/overlay/overlay_paths.h"
#include "vandrel/host/path_text.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"
#include "write_support.h"

namespace vandrel::app {
namespace {

namespace text = mounted_text;
using internal::EntryInFolder;

template <class... Args>
std::string say(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::expected<struct stat, std::string> status_of(const host::HostDir& folder, std::string_view name = {}) {
  auto status = folder.stat(name);
  if (!status) return std::unexpected(internal::host_text(status.error()));
  return *status;
}

// Whether something stands at `name` in `folder`; a name that cannot be
// looked at counts as taken.
bool is_taken(const host::HostDir& folder, const std::string& name) {
  const auto status = folder.stat(name);
  return status || status.error().os_error != ENOENT;
}

// The name a copy of `name` gets in `folder`: `name` itself while free
// (unless a duplicate is asked for), else the first free numbered copy name,
// else the last-resort name, which must be free too.
std::expected<std::string, std::string> free_name(const host::HostDir& folder, const std::string& name,
                                                  bool numbered_only) {
  if (!numbered_only && !is_taken(folder, name)) return name;
  if (auto free = first_free_copy_name(name, [&](const std::string& candidate) { return is_taken(folder, candidate); }))
    return std::move(*free);
  std::string last = last_resort_copy_name(name);
  if (!is_taken(folder, last)) return last;
  return std::unexpected(say(text::kNoCopyName, host::to_valid_utf8(name)));
}

// Warnings of a folder copy, named from the copied item.
void add_warnings(std::vector<std::string>& to, std::string_view item, const core::ExportReport& report) {
  for (const std::string& warning : report.warnings)
    to.push_back(fmt::format("{}/{}", host::to_valid_utf8(item), warning));
}

// Copies the entry `from` (whose own metadata is `status`) as the new entry
// `to` of `target`, which must not exist yet: a folder with its contents, a
// symbolic link as a link holding the same text, a regular file through its
// temporary. Anything else is refused before it is read. Entries a folder
// copy left out go to `report`.
std::expected<void, std::string> copy_item(const EntryInFolder& from, const struct stat& status,
                                           const host::HostDir& target, const std::string& to,
                                           core::ExportReport& report) {
  if (S_ISDIR(status.st_mode)) {
    auto source = from.folder.open_dir(from.name);
    if (!source) return std::unexpected(internal::host_text(source.error()));
    if (auto made = target.make_dir(to, 0777); !made) return std::unexpected(made.error().message);
    auto made_dir = target.open_dir(to);
    if (!made_dir) return std::unexpected(made_dir.error().message);
    internal::copy_dir_recursive(*source, *made_dir, report);
    return {};
  }
  if (S_ISLNK(status.st_mode)) {
    auto link = from.folder.read_link(from.name);
    if (!link) return std::unexpected(link.error().message);
    if (auto made = target.make_symlink(to, *link); !made) return std::unexpected(made.error().message);
    return {};
  }
  VANDREL_TRY_VOID(internal::copy_file_atomic(from.folder, from.name, target, to, false, host::Replace::kNo));
  return {};
}

// Removes the moved source once its copy is complete.
std::expected<void, std::string> remove_source(const EntryInFolder& from, const struct stat& status) {
  const auto removed =
      S_ISDIR(status.st_mode) ? from.folder.remove_tree(from.name) : from.folder.remove_file(from.name);
  if (!removed) return std::unexpected(removed.error().message);
  return {};
}

}  // namespace

std::expected<TransferResult, std::string> MountedApfsSession::transfer_entries(std::uint64_t index,
                                                                                const std::vector<std::string>& sources,
                                                                                std::string_view destination,
                                                                                std::string_view mode) const {
  if (index >= volumes_.size()) return std::unexpected(fmt::format("Volume index {} not found", index));
  const MountedVolumeEntry& volume = volumes_[index];
  const bool move = mode == "move";
  const bool duplicate = mode == "duplicate";

  auto shielded_destination = VANDREL_TRY(internal::shield_path(volume, destination, internal::FinalLink::kFollow));
  std::optional<host::HostDir> destination_dir;
  struct stat destination_status{};
  if (!duplicate) {
    auto opened = internal::open_folder(shielded_destination);
    if (!opened) {
      if (auto refusal = internal::shield_refusal_of(opened.error())) return std::unexpected(*refusal);
      return std::unexpected(std::string(text::kNotAFolder));
    }
    auto status = status_of(*opened);
    if (!status) return std::unexpected(std::string(text::kNotAFolder));
    destination_status = *status;
    destination_dir = std::move(*opened);
  }

  TransferResult result{.last_path = shielded_destination.resolved.apfs_path, .count = 0, .warnings = {}};
  for (const std::string& source : sources) {
    auto shielded = VANDREL_TRY(internal::shield_path(volume, source, internal::FinalLink::kDescribe));
    const std::string& apfs_path = shielded.resolved.apfs_path;
    if (apfs_path == "/" || shielded.beneath.empty()) return std::unexpected(std::string(text::kRootNotTransferable));
    const std::string name(host::last_path_part(apfs_path));
    if (name.empty()) return std::unexpected(say(text::kBadSourcePath, host::to_valid_utf8(source)));
    if (move) VANDREL_TRY_VOID(internal::require_exact(source, shielded));
    auto from = VANDREL_TRY(internal::entry_in_folder(shielded));
    const auto status = VANDREL_TRY(status_of(from.folder, from.name));

    // A duplicate goes beside its source; everything else into the destination.
    std::optional<host::HostDir> beside;
    std::string target_apfs = shielded_destination.resolved.apfs_path;
    if (duplicate) {
      auto folder = from.folder.duplicate();
      if (!folder) return std::unexpected(folder.error().message);
      beside = std::move(*folder);
      target_apfs = parent_apfs(apfs_path);
    }
    const host::HostDir& target = duplicate ? *beside : *destination_dir;

    if (move) {
      // Moving an item into the folder it is in does nothing.
      const auto parent = VANDREL_TRY(status_of(from.folder));
      if (same_entry(parent, destination_status)) continue;
    }
    auto kept = VANDREL_TRY(free_name(target, name, duplicate));
    if (S_ISDIR(status.st_mode)) {
      const auto inside = target.lies_within(status.st_dev, status.st_ino);
      if (!inside) return std::unexpected(inside.error().message);
      if (*inside) return std::unexpected(std::string(text::kIntoItself));
    }

    if (move) {
      auto renamed = from.folder.rename_to(from.name, target, kept, host::Replace::kNo);
      if (!renamed && renamed.error().os_error != EXDEV) return std::unexpected(internal::host_text(renamed.error()));
      if (!renamed) {
        // Another file system: copy, and remove the source only when the copy
        // left nothing behind.
        core::ExportReport report;
        VANDREL_TRY_VOID(copy_item(from, status, target, kept, report));
        if (!report.warnings.empty()) {
          std::vector<std::string> left;
          add_warnings(left, name, report);
          return std::unexpected(say(text::kMoveIncomplete, fmt::join(left, "; ")));
        }
        VANDREL_TRY_VOID(remove_source(from, status));
      }
    } else {
      core::ExportReport report;
      VANDREL_TRY_VOID(copy_item(from, status, target, kept, report));
      add_warnings(result.warnings, kept, report);
    }
    result.last_path = join_apfs(target_apfs, kept);
    ++result.count;
  }
  return result;
}

std::expected<ImportResult, std::string> MountedApfsSession::import_host_paths(
    std::uint64_t index, std::string_view destination, const std::vector<std::string>& host_paths) const {
  auto shielded = VANDREL_TRY(internal::shield_at(volumes_, index, destination, internal::FinalLink::kFollow));
  auto target = internal::open_folder(shielded);
  if (!target) {
    if (auto refusal = internal::shield_refusal_of(target.error())) return std::unexpected(*refusal);
    return std::unexpected(std::string(text::kNotAFolder));
  }
  const auto target_status = status_of(*target);
  if (!target_status) return std::unexpected(std::string(text::kNotAFolder));

  ImportResult result;
  for (const std::string& host_path : host_paths) {
    const std::string shown = host::to_valid_utf8(host_path);
    if (host_path.find('\0') != std::string::npos) return std::unexpected(say(text::kBadSourceName, shown));
    // The last component, trailing separators dropped; its folder is opened
    // as the user named it, the item itself never through a link.
    std::string_view trimmed = host_path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const std::size_t slash = trimmed.rfind('/');
    const std::string name(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
    if (name.empty() || name == "." || name == "..") return std::unexpected(say(text::kBadSourceName, shown));
    const std::string parent_path = slash == std::string_view::npos ? std::string(".")
                                    : slash == 0                    ? std::string("/")
                                                                    : std::string(trimmed.substr(0, slash));
    auto parent = host::HostDir::open(parent_path);
    if (!parent) return std::unexpected(parent.error().message);
    EntryInFolder from{.folder = std::move(*parent), .name = name};
    const auto status = VANDREL_TRY(status_of(from.folder, name));

    if (S_ISDIR(status.st_mode)) {
      // Into itself: the target folder is the item (imported into its own
      // parent) or lies below it.
      const auto parent_status = VANDREL_TRY(status_of(from.folder));
      const auto inside = target->lies_within(status.st_dev, status.st_ino);
      if (!inside) return std::unexpected(inside.error().message);
      if (*inside || same_entry(parent_status, *target_status))
        return std::unexpected(std::string(text::kImportIntoItself));
      auto source = from.folder.open_dir(name);
      if (!source) return std::unexpected(source.error().message);
      // An existing folder is merged into; a link or file at the name is not.
      auto made = target->make_dirs(name, 0777);
      if (!made) return std::unexpected(made.error().message);
      core::ExportReport report;
      internal::copy_dir_recursive(*source, *made, report);
      result.count += std::max<std::uint64_t>(1, report.files_exported);
      add_warnings(result.warnings, name, report);
    } else if (S_ISREG(status.st_mode)) {
      VANDREL_TRY_VOID(internal::copy_file_atomic(from.folder, name, *target, name, false));
      ++result.count;
    } else {
      result.warnings.push_back(
          fmt::format("{}: {}", shown, S_ISLNK(status.st_mode) ? internal::kLinkNotCopied : internal::kOtherNotCopied));
    }
  }
  return result;
}

}  // namespace vandrel::app
