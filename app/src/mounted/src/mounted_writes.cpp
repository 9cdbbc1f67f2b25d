// Native writes on a mounted volume that touch one entry: a new folder, a
// removal, a rename and a text save. Each path goes through the shield and is
// then reached beneath the volume's root by descriptor.
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>

#include "path_shield.h"
#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/app/overlay/overlay_paths.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"
#include "write_support.h"

namespace vandrel::app {
namespace {

namespace text = mounted_text;

// The message formats come from mounted_text at run time, so a placeholder that does not fit the
// arguments throws fmt::format_error here instead of failing to compile.
template <class... Args>
std::string say(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

// Both tests are needed: `beneath` is also empty when an existing path resolves canonically to the
// volume's root itself.
bool is_root(const internal::ShieldedPath& path) { return path.resolved.apfs_path == "/" || path.beneath.empty(); }

}  // namespace

// The name is checked before the shield runs, so a bad name fails without touching the disk. A
// final link at the parent is followed, because the folder is created inside it.
std::expected<std::string, std::string> MountedApfsSession::create_dir(std::uint64_t index, std::string_view parent,
                                                                       std::string_view name) const {
  VANDREL_TRY_VOID(validate_entry_name(name));
  auto shielded = VANDREL_TRY(internal::shield_at(volumes_, index, parent, internal::FinalLink::kFollow));
  auto folder = internal::open_folder(shielded);
  if (!folder) {
    // An open that fails with EXDEV has left the root, so the shield's own refusal text is given,
    // not the host's error.
    if (auto refusal = internal::shield_refusal_of(folder.error())) return std::unexpected(*refusal);
    return std::unexpected(say(text::kCannotCreateFolder, folder.error().message));
  }
  // The host gets the name's bytes as given; only the messages show it repaired to valid UTF-8.
  const std::string raw(name);
  // Anything at the name counts, a dangling link included.
  if (folder->stat(raw)) return std::unexpected(say(text::kAlreadyExists, host::to_valid_utf8(name)));
  if (auto made = folder->make_dir(raw, 0777); !made)
    return std::unexpected(say(text::kCannotCreateFolder, made.error().message));
  return join_apfs(shielded.resolved.apfs_path, name);
}

// kDescribe makes a final link the thing removed, never its target.
std::expected<void, std::string> MountedApfsSession::delete_entry(std::uint64_t index, std::string_view path) const {
  auto shielded = VANDREL_TRY(internal::shield_at(volumes_, index, path, internal::FinalLink::kDescribe));
  if (is_root(shielded)) return std::unexpected(std::string(text::kRootNotDeletable));
  VANDREL_TRY_VOID(internal::require_exact(path, shielded));
  const auto status = shielded.root.stat(shielded.beneath);
  if (!status) return std::unexpected(internal::host_text(status.error()));
  // A folder is removed with all it holds; anything else goes to remove_file.
  if (S_ISDIR(status->st_mode)) {
    if (auto removed = shielded.root.remove_tree(shielded.beneath); !removed)
      return std::unexpected(say(text::kCannotDeleteFolder, internal::host_text(removed.error())));
    return {};
  }
  if (auto removed = shielded.root.remove_file(shielded.beneath); !removed)
    return std::unexpected(say(text::kCannotDeleteFile, internal::host_text(removed.error())));
  return {};
}

// As with deletion, a final link is renamed itself. The check on the parent path stops a host path
// with no parent folder before the rename is tried.
std::expected<std::string, std::string> MountedApfsSession::rename_entry(std::uint64_t index, std::string_view path,
                                                                         std::string_view new_name) const {
  VANDREL_TRY_VOID(validate_entry_name(new_name));
  auto shielded = VANDREL_TRY(internal::shield_at(volumes_, index, path, internal::FinalLink::kDescribe));
  if (is_root(shielded)) return std::unexpected(std::string(text::kRootNotRenamable));
  VANDREL_TRY_VOID(internal::require_exact(path, shielded));
  if (shielded.resolved.host_path.parent_path().empty()) return std::unexpected(std::string(text::kNoParentFolder));
  // The rename is done in the folder that holds the entry, under the entry's own name there.
  auto entry = internal::entry_in_folder(shielded);
  if (!entry) return std::unexpected(say(text::kCannotRename, entry.error()));
  const std::string target(new_name);
  if (entry->folder.stat(target)) return std::unexpected(say(text::kNameTaken, host::to_valid_utf8(new_name)));
  // The check above only words the common case; the rename itself never
  // replaces what another program put there since.
  if (auto renamed = entry->folder.rename(entry->name, target, host::Replace::kNo); !renamed)
    return std::unexpected(say(text::kCannotRename, internal::host_text(renamed.error())));
  // The new volume path is the new name joined to the old path's parent, not to the host path.
  return join_apfs(parent_apfs(shielded.resolved.apfs_path), new_name);
}

std::expected<std::uint64_t, std::string> MountedApfsSession::write_text_file(std::uint64_t index,
                                                                              std::string_view path,
                                                                              std::string_view content) const {
  // With kDescribe, a final link is not followed, so the save replaces the link itself, never its
  // target.
  auto shielded = VANDREL_TRY(internal::shield_at(volumes_, index, path, internal::FinalLink::kDescribe));
  if (is_root(shielded)) return std::unexpected(std::string(text::kRootNotWritable));
  const host::HostDir& root = shielded.root;
  const std::string& rel = shielded.beneath;

  // A saved file keeps the permission bits of the one it replaces.
  mode_t mode = host::apply_umask(0666);
  // For example, an existing regular file with st_mode 0100640 is saved back as 0640. A folder,
  // link or missing file leaves the default 0666 after the umask.
  if (const auto existing = root.stat(rel); existing && S_ISREG(existing->st_mode)) mode = existing->st_mode & 07777;
  // The content goes to a separate file marked ".kelvopart", not into the target. kRegularFile
  // lets the commit replace a regular file only.
  auto file = root.create_atomic(rel, ".kelvopart");
  if (!file) return std::unexpected(say(text::kCannotWriteFile, internal::host_text(file.error())));
  if (auto wrote = file->write(host::Bytes(reinterpret_cast<const std::byte*>(content.data()), content.size())); !wrote)
    return std::unexpected(say(text::kCannotWriteFile, wrote.error().message));
  // Flushed before the rename, so a crash leaves the old file or the new one.
  if (auto committed = file->commit(mode, host::Replace::kRegularFile); !committed)
    return std::unexpected(say(text::kAtomicSaveFailed, committed.error().message));
  // On success, the size of the content given is reported as the count written.
  return content.size();
}

}  // namespace vandrel::app
