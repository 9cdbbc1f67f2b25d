// Export of a mounted volume's files and folders into a host folder, and
// handing an entry to the desktop (open with its application, or reveal it
// in the file manager).
#include <sys/stat.h>

#include <fmt/format.h>

#include "mounted_copy.h"
#include "path_shield.h"
#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/app/overlay/overlay_paths.h"
#include "vandrel/host/child_process.h"
#include "vandrel/host/path_text.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"
#include "write_support.h"

namespace vandrel::app {
namespace {

namespace text = mounted_text;

std::string shown(const std::filesystem::path& path) { return host::to_valid_utf8(path.native()); }

// A file URI of an absolute path with every byte but the unreserved ones and
// "/" percent-encoded, so it holds no quote, comma or blank.
std::string file_uri(std::string_view path) {
  std::string out = "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain)
      out += c;
    else
      out += fmt::format("%{:02X}", byte);
  }
  return out;
}

// Runs a desktop program and words its outcome.
std::expected<void, std::string> run_opener(const std::string& program, const std::vector<std::string>& args) {
  const auto status = host::run_and_wait(program, args);
  if (!status) return std::unexpected(fmt::format(fmt::runtime(text::kCannotStartOpener), status.error()));
  if (*status != 0) return std::unexpected(std::string(text::kOpenerFailed));
  return {};
}

// Asks the file manager to show the entry, through its ShowItems call on the
// session bus; false when the call cannot be made or fails.
bool show_in_file_manager(const DesktopOpener& opener, const std::string& canonical) {
  const auto status = host::run_and_wait(
      opener.bus_program,
      {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
       "--method", "org.freedesktop.FileManager1.ShowItems", fmt::format("['{}']", file_uri(canonical)), "''"});
  return status && *status == 0;
}

}  // namespace

std::expected<core::ExportReport, std::string> MountedApfsSession::export_path(std::uint64_t index,
                                                                               std::string_view path,
                                                                               const std::filesystem::path& destination,
                                                                               bool verify_sha256) const {
  auto shielded = VANDREL_TRY(internal::shield_at(volumes_, index, path, internal::FinalLink::kDescribe));
  auto folder = host::HostDir::create(destination);
  if (!folder) return std::unexpected(folder.error().message);
  const auto status = shielded.root.stat(shielded.beneath);
  if (!status) return std::unexpected(internal::host_text(status.error()));

  const std::string& apfs_path = shielded.resolved.apfs_path;
  core::ExportReport report;
  report.destination = shown(destination);
  if (S_ISREG(status->st_mode)) {
    auto source = VANDREL_TRY(internal::entry_in_folder(shielded));
    const std::string name(host::last_path_part(apfs_path));
    auto copied = VANDREL_TRY(internal::copy_file_atomic(source.folder, source.name, *folder, name, verify_sha256));
    report.files_exported = 1;
    report.bytes_written = copied.bytes;
    report.sha256 = std::move(copied.sha256);
    report.destination = shown(destination / name);
    return report;
  }
  if (S_ISDIR(status->st_mode)) {
    // The volume's label names the folder of "/": it must be one plain name.
    const std::string name = apfs_path == "/" ? volumes_[index].name : std::string(host::last_path_part(apfs_path));
    if (!core::sanitize_filename(name))
      return std::unexpected(fmt::format(fmt::runtime(text::kBadExportName), host::to_valid_utf8(name)));
    auto source = shielded.root.open_dir(shielded.beneath);
    if (!source) return std::unexpected(internal::host_text(source.error()));
    const auto inside = folder->lies_within(status->st_dev, status->st_ino);
    if (!inside) return std::unexpected(inside.error().message);
    const auto existing = folder->stat(name);
    const bool is_source = existing && existing->st_dev == status->st_dev && existing->st_ino == status->st_ino;
    if (*inside || is_source) return std::unexpected(std::string(text::kExportIntoItself));
    auto top = folder->make_dirs(name, 0777);
    if (!top) return std::unexpected(top.error().message);
    report.dirs_created = 1;
    report.destination = shown(destination / name);
    internal::copy_dir_recursive(*source, *top, report);
    return report;
  }
  // A symbolic link or another kind of entry is not exported.
  report.warnings.push_back(
      fmt::format("{}: {}", host::to_valid_utf8(apfs_path),
                  S_ISLNK(status->st_mode) ? internal::kLinkNotCopied : internal::kOtherNotCopied));
  return report;
}

std::expected<void, std::string> MountedApfsSession::open_in_os(std::uint64_t index, std::string_view path, bool reveal,
                                                                const DesktopOpener& opener) const {
  // A final link is followed, but only while its target stays inside.
  auto shielded = VANDREL_TRY(internal::shield_at(volumes_, index, path, internal::FinalLink::kFollow));
  // The canonical path: the canonical root and the path below it, every
  // existing part already resolved by the shield. Nothing runs for an entry
  // that is not there.
  if (!shielded.root.stat(shielded.beneath, shielded.links) || shielded.links != host::Links::kRefuse)
    return std::unexpected(std::string(text::kNotOnDisk));
  const std::filesystem::path& root = shielded.root.path();
  const std::string canonical = shielded.beneath.empty() ? root.native() : (root / shielded.beneath).native();
  if (!reveal) return run_opener(opener.open_program, {canonical});
  if (show_in_file_manager(opener, canonical)) return {};
  const std::filesystem::path folder = std::filesystem::path(canonical).parent_path();
  return run_opener(opener.open_program, {folder.empty() ? canonical : folder.native()});
}

}  // namespace vandrel::app
