#include "vandrel/app/overlay/safe_overlay.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <algorithm>
#include <cerrno>

#include "overlay_internal.h"
#include "staging_journal.h"
#include "vandrel/app/overlay/copy_names.h"
#include "vandrel/app/overlay/overlay_paths.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/path_text.h"
#include "vandrel/host/utf8.h"

namespace vandrel::app {

namespace {

constexpr std::size_t kLabelChars = 40;
// The label's first characters, ASCII letters and digits kept and every other
// character (a multi-byte one counting once) as one "_".
std::string sanitize_label(std::string_view label) {
  std::string out;
  std::size_t chars = 0;
  for (const char c : label) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation of a character already counted
    if (chars == kLabelChars) break;
    ++chars;
    out += (byte < 0x80 && std::isalnum(byte) != 0) ? c : '_';
  }
  return out;
}

// Writes the whole of `bytes`, or nothing when there are none.
ContentWriter writer_of(const std::optional<host::Buffer>& bytes) {
  if (!bytes) return {};
  return [&bytes](int fd) { return internal::write_all(fd, *bytes); };
}

constexpr std::string_view kRootNotRenamable = "Birim kökü yeniden adlandırılamaz.";

// ASCII letters compared without their case.
bool same_but_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string init_error(std::string_view why) { return fmt::format("Could not initialize overlay staging: {}", why); }

// A folder we made or found must be ours and closed to everyone else.
OverlayResult<void> check_private(const host::HostDir& dir, bool fix_mode) {
  auto status = dir.stat("");
  if (!status) return std::unexpected(init_error(status.error().message));
  if (!S_ISDIR(status->st_mode))
    return std::unexpected(init_error(fmt::format("'{}' is not a folder", dir.path().string())));
  if (status->st_uid != ::geteuid())
    return std::unexpected(
        init_error(fmt::format("'{}' belongs to another user (uid {})", dir.path().string(), status->st_uid)));
  if ((status->st_mode & 077) != 0) {
    // Ours but open to others (made by an older run or by hand): close it.
    const std::string proc = fmt::format("/proc/self/fd/{}", dir.fd());
    if (!fix_mode || ::chmod(proc.c_str(), 0700) != 0)
      return std::unexpected(init_error(fmt::format("'{}' is open to other users", dir.path().string())));
  }
  return {};
}

constexpr int kLockAttempts = 8;

// Locks the folder `name` of `base` (flock on the folder itself, held as long
// as the descriptor is open) and checks that it is still there under that
// name, so a sweep that took it just before gives no lock on a removed folder.
OverlayResult<host::UniqueFd> lock_folder(const host::HostDir& base, const std::string& name) {
  const int fd = ::openat(base.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(host::os_failure(errno).message);
  host::UniqueFd lock(fd);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(host::os_failure(errno).message);
  struct stat held{};
  struct stat named{};
  if (::fstat(lock.get(), &held) != 0 || ::fstatat(base.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return std::unexpected(std::string("the staging folder was removed while it was being made"));
  return lock;
}

// Removes the staging folders of the base whose lock no overlay holds: those
// of processes that ended without removing them. Best effort.
void sweep_unlocked(const host::HostDir& base) {
  auto entries = base.list("");
  if (!entries) return;
  for (const host::HostEntry& entry : *entries) {
    if (entry.kind != host::EntryKind::kDirectory) continue;
    auto lock = lock_folder(base, entry.name);
    if (!lock) continue;  // in use, or gone meanwhile
    // Removed while the lock is held, so no new overlay takes it meanwhile.
    if (auto removed = base.remove_tree(entry.name); !removed) continue;
  }
}

}  // namespace

namespace internal {

std::string key_parent(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  if (slash == 0 || slash == std::string_view::npos) return "/";
  return std::string(key.substr(0, slash));
}

}  // namespace internal

OverlayResult<std::unique_ptr<SafeOverlay>> SafeOverlay::create(std::string_view label) {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(init_error(host::os_failure(error.value()).message));
  return create_in(temp, label);
}

OverlayResult<std::unique_ptr<SafeOverlay>> SafeOverlay::create_in(const std::filesystem::path& temp_root,
                                                                   std::string_view label) {
  auto root = host::HostDir::open(temp_root);
  if (!root) return std::unexpected(init_error(root.error().message));
  // One base per user, so another user can neither pre-make ours nor read in it.
  const std::string base_name = fmt::format("vandrel-overlay-{}", ::geteuid());
  if (auto made = root->make_dir(base_name, 0700); !made && made.error().os_error != EEXIST)
    return std::unexpected(init_error(made.error().message));
  auto base = root->open_dir(base_name, host::Links::kRefuse);
  if (!base) return std::unexpected(init_error(base.error().message));
  VANDREL_TRY_VOID(check_private(*base, true));

  sweep_unlocked(*base);

  // A fresh folder for every overlay: an overlay replacing another one of the
  // same container never shares (or deletes) its folder.
  const std::string prefix = fmt::format("{}-{}-", sanitize_label(label), ::getpid());
  for (int attempt = 0;; ++attempt) {
    auto name = base->make_private_dir(prefix);
    if (!name) return std::unexpected(init_error(name.error().message));
    auto staging = base->open_dir(*name, host::Links::kRefuse);
    if (!staging) return std::unexpected(init_error(staging.error().message));
    if (auto checked = check_private(*staging, false); !checked) {
      (void)base->remove_tree(*name);
      return std::unexpected(checked.error());
    }
    // Another start sweeping between the folder's making and its locking
    // takes it away: then the next name is tried.
    auto lock = lock_folder(*base, *name);
    if (!lock) {
      (void)base->remove_tree(*name);
      if (attempt < kLockAttempts) continue;
      return std::unexpected(init_error(lock.error()));
    }
    std::filesystem::path shown = temp_root / base_name / *name;
    return std::unique_ptr<SafeOverlay>(
        new SafeOverlay(std::move(*base), std::move(*staging), std::move(*lock), std::move(*name), std::move(shown)));
  }
}

SafeOverlay::~SafeOverlay() {
  // Nothing to report to: the folder goes, or stays behind in the private base.
  if (auto removed = base_.remove_tree(staging_name_); !removed) return;
}

void SafeOverlay::clear() {
  deleted_.clear();
  created_dirs_.clear();
  files_.clear();
  // The folder itself stays (its 0700 with it); only what is in it goes.
  auto entries = staging_.list("");
  if (!entries) return;
  for (const host::HostEntry& entry : *entries)
    if (auto removed = staging_.remove_tree(entry.name); !removed) continue;
}

// The engine's rule for paths of user input, so the overlay and the engine
// name the same entry for the same text.
std::string SafeOverlay::key_for(std::string_view path) const { return core::normalize_apfs_path(path); }

OverlayResult<std::string> SafeOverlay::relative_for(const std::string& key) const {
  if (key == "/") return std::unexpected(std::string("Invalid overlay target path"));
  const std::string rel = key.substr(1);
  std::size_t start = 0;
  while (start <= rel.size()) {
    const std::size_t slash = std::min(rel.find('/', start), rel.size());
    const std::string_view part = std::string_view(rel).substr(start, slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
      return std::unexpected(fmt::format("Unsafe overlay path: {}", host::to_valid_utf8(key)));
    start = slash + 1;
  }
  return rel;
}

OverlayResult<std::filesystem::path> SafeOverlay::host_path_for(std::string_view path) const {
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("Unsafe overlay path: {}", host::to_valid_utf8(path)));
  const std::string rel = VANDREL_TRY(relative_for(key_for(path)));
  return staging_path_ / rel;
}

bool SafeOverlay::is_deleted_key(const std::string& key) const {
  if (deleted_.empty()) return false;
  if (deleted_.contains(key)) return true;
  // Each ancestor but the root; a deleted "/" hides only itself.
  for (std::size_t slash = key.find('/', 1); slash != std::string::npos; slash = key.find('/', slash + 1))
    if (deleted_.contains(key.substr(0, slash))) return true;
  return false;
}

bool SafeOverlay::is_deleted(std::string_view path) const { return is_deleted_key(key_for(path)); }

std::optional<std::filesystem::path> SafeOverlay::staged_file_path(std::string_view path) const {
  const std::string key = key_for(path);
  if (is_deleted_key(key)) return std::nullopt;
  const auto found = files_.find(key);
  if (found == files_.end() || found->second.host_path.empty()) return std::nullopt;
  return found->second.host_path;
}

std::optional<VolumeFileRef> SafeOverlay::staged_volume_file(std::string_view path) const {
  const std::string key = key_for(path);
  if (is_deleted_key(key)) return std::nullopt;
  const auto found = files_.find(key);
  if (found == files_.end()) return std::nullopt;
  return found->second.volume_file;
}

OverlayResult<std::string> SafeOverlay::create_dir_key(const std::string& key) {
  const std::string rel = VANDREL_TRY(relative_for(key));
  VANDREL_TRY_VOID(make_staging_dirs(rel));
  deleted_.erase(key);
  created_dirs_.insert(key);
  return key;
}

OverlayResult<std::string> SafeOverlay::create_dir(std::string_view parent, std::string_view name) {
  VANDREL_TRY_VOID(validate_entry_name(name));
  if (parent.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("Unsafe overlay path: {}", host::to_valid_utf8(parent)));
  return create_dir_key(join_apfs(key_for(parent), name));
}

OverlayResult<void> SafeOverlay::write_key(const std::string& key, host::Bytes bytes, std::string_view action) {
  return write_key(key, [bytes](int fd) { return internal::write_all(fd, bytes); }, action);
}

OverlayResult<void> SafeOverlay::write_key(const std::string& key, const ContentWriter& content,
                                           std::string_view action) {
  const std::string rel = VANDREL_TRY(relative_for(key));
  const std::string parent = internal::key_parent(key);
  if (parent != "/") VANDREL_TRY_VOID(make_staging_dirs(parent.substr(1)));
  VANDREL_TRY_VOID(before_replacing(rel));
  // Bytes read ahead are given their name here instead of being copied, so
  // the time under the caller's mutex does not grow with the file.
  const auto* ahead = content.target<internal::ReadAheadFile>();
  if (ahead == nullptr || !internal::link_read_ahead(staging_, *ahead, rel))
    VANDREL_TRY_VOID(internal::write_via_sibling(staging_, rel, content, 0600, host::Replace::kRegularFile));
  deleted_.erase(key);
  files_[key] = StagedFile{staging_path_ / rel, std::string(action), std::nullopt, std::nullopt, std::nullopt};
  return {};
}

OverlayResult<std::string> SafeOverlay::write_file(std::string_view path, host::Bytes bytes, std::string_view action) {
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("Unsafe overlay path: {}", host::to_valid_utf8(path)));
  std::string key = key_for(path);
  VANDREL_TRY_VOID(write_key(key, bytes, action));
  return key;
}

OverlayResult<void> SafeOverlay::copy_staged(const std::string& from_key, const std::string& to_key,
                                             std::string_view action) {
  const StagedFile& from_file = files_.at(from_key);
  if (from_file.volume_file || from_file.link_target) {
    // Nothing on the host stands for it: the record alone is copied.
    StagedFile copy{{}, std::string(action), std::nullopt, from_file.volume_file, from_file.link_target};
    VANDREL_TRY(relative_for(to_key));
    deleted_.erase(to_key);
    files_[to_key] = std::move(copy);
    return {};
  }
  const std::string from = VANDREL_TRY(relative_for(from_key));
  const std::string to = VANDREL_TRY(relative_for(to_key));
  const std::string parent = internal::key_parent(to_key);
  if (parent != "/") VANDREL_TRY_VOID(make_staging_dirs(parent.substr(1)));
  VANDREL_TRY_VOID(before_replacing(to));
  // A second name, not a copy: a staged copy is never written in place.
  if (!internal::link_host_file(staging_, from, to))
    VANDREL_TRY_VOID(internal::copy_host_file(staging_, from, staging_, to, 0600));
  deleted_.erase(to_key);
  files_[to_key] = StagedFile{staging_path_ / to, std::string(action), std::nullopt, std::nullopt, std::nullopt};
  return {};
}

void SafeOverlay::delete_key(const std::string& key) {
  if (const auto found = files_.find(key); found != files_.end()) {
    const bool has_copy = !found->second.host_path.empty();
    files_.erase(found);
    if (auto rel = relative_for(key); rel && has_copy)
      if (auto removed = staging_.remove_file(*rel); !removed) {
        // The copy stays in the private folder and goes with it.
      }
  }
  if (created_dirs_.erase(key) != 0) {
    // An empty staged folder goes too, so the name can later be saved as a
    // file; one that still holds staged entries stays for them.
    if (auto rel = relative_for(key))
      if (auto removed = staging_.remove_dir(*rel); !removed) {
      }
  }
  deleted_.insert(key);
}

OverlayResult<void> SafeOverlay::delete_entry(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("Unsafe overlay path: {}", host::to_valid_utf8(path)));
  const std::string key = key_for(path);
  if (key == "/") return std::unexpected(std::string("Cannot delete volume root."));
  delete_key(key);
  return {};
}

OverlayResult<std::string> SafeOverlay::rename_entry(std::string_view path, std::string_view new_name,
                                                     const std::optional<host::Buffer>& bytes, bool is_folder,
                                                     const VolumeSubtree* subtree, bool target_in_volume) {
  return rename_entry(path, new_name, writer_of(bytes), is_folder, subtree, target_in_volume);
}

OverlayResult<std::string> SafeOverlay::transfer_entry(std::string_view source_path, std::string_view destination,
                                                       std::string_view mode, const std::optional<host::Buffer>& bytes,
                                                       bool is_folder, const VolumeSubtree* subtree,
                                                       bool target_in_volume) {
  return transfer_entry(source_path, destination, mode, writer_of(bytes), is_folder, subtree, target_in_volume);
}

std::string SafeOverlay::rename_target(std::string_view path, std::string_view new_name) {
  return join_apfs(internal::key_parent(core::normalize_apfs_path(path)), new_name);
}

std::string SafeOverlay::transfer_target(std::string_view source, std::string_view destination, std::string_view mode) {
  const std::string from = core::normalize_apfs_path(source);
  const std::string folder = mode == "duplicate" ? internal::key_parent(from) : core::normalize_apfs_path(destination);
  return join_apfs(folder, host::last_path_part(from));
}

template <class T>
OverlayResult<T> SafeOverlay::all_or_nothing(const std::function<OverlayResult<T>()>& change) {
  if (journal_ != nullptr) return change();  // within a change that decides for both
  Tables saved{deleted_, created_dirs_, files_};
  internal::StagingJournal journal(staging_);
  journal_ = &journal;
  OverlayResult<T> result = change();
  journal_ = nullptr;
  if (result) {
    journal.keep();
    return result;
  }
  journal.undo();
  deleted_ = std::move(saved.deleted);
  created_dirs_ = std::move(saved.created_dirs);
  files_ = std::move(saved.files);
  return result;
}

// Import commits its batch through it as well.
template OverlayResult<std::uint64_t> SafeOverlay::all_or_nothing<std::uint64_t>(
    const std::function<OverlayResult<std::uint64_t>()>& change);

bool SafeOverlay::shows_staged(const std::string& key) const {
  return (files_.contains(key) || created_dirs_.contains(key)) && !is_deleted_key(key);
}

OverlayResult<void> SafeOverlay::make_staging_dirs(std::string_view rel) {
  if (journal_ != nullptr) return journal_->make_dirs(rel, 0700);
  if (auto made = staging_.make_dirs(rel, 0700); !made) return std::unexpected(made.error().message);
  return {};
}

OverlayResult<void> SafeOverlay::before_replacing(const std::string& rel) {
  if (journal_ != nullptr) return journal_->before_placing(rel);
  return {};
}

OverlayResult<std::string> SafeOverlay::rename_entry(std::string_view path, std::string_view new_name,
                                                     const ContentWriter& content, bool is_folder,
                                                     const VolumeSubtree* subtree, bool target_in_volume) {
  VANDREL_TRY_VOID(validate_entry_name(new_name));
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("Unsafe overlay path: {}", host::to_valid_utf8(path)));
  const std::string source = key_for(path);
  if (source == "/") return std::unexpected(std::string(kRootNotRenamable));
  const std::string target = join_apfs(internal::key_parent(source), new_name);
  if (target == source) return target;
  // A name the folder already shows is never hidden by a rename; a change of
  // letter case alone names the same entry on a volume that ignores case.
  if (shows_staged(target) || (target_in_volume && !is_deleted_key(target) && !same_but_case(source, target)))
    return std::unexpected(fmt::vformat(kNameTaken, fmt::make_format_args(host::to_valid_utf8(new_name))));

  if (const auto found = files_.find(source); found != files_.end()) {
    // The staged copy moves first (a rename, whatever its size); the tables
    // follow only once it has moved, so a failure keeps it staged.
    const std::string to = VANDREL_TRY(relative_for(target));
    std::optional<VolumeFileRef> origin = found->second.volume_file;
    std::optional<std::string> link = found->second.link_target;
    if (!origin && !link) {
      const std::string from = VANDREL_TRY(relative_for(source));
      const std::string parent = internal::key_parent(target);
      if (parent != "/") VANDREL_TRY_VOID(make_staging_dirs(parent.substr(1)));
      if (auto moved = staging_.rename(from, to, host::Replace::kRegularFile); !moved)
        return std::unexpected(moved.error().message);
    }
    const bool on_host = !origin && !link;
    files_.erase(found);
    files_[target] =
        StagedFile{on_host ? staging_path_ / to : std::filesystem::path(), "renamed", source, origin, std::move(link)};
  } else if (is_folder || is_created_folder(source)) {
    VANDREL_TRY_VOID(all_or_nothing<void>([&] { return stage_subtree(source, target, "renamed", true, subtree); }));
  } else {
    if (!content) return std::unexpected(std::string("Could not read file content for safe overlay rename."));
    VANDREL_TRY_VOID(write_key(target, content, "renamed"));
    files_[target].renamed_from = source;
  }
  deleted_.insert(source);
  deleted_.erase(target);
  return target;
}

bool SafeOverlay::is_created_folder(const std::string& key) const {
  return created_dirs_.contains(key) && !files_.contains(key) && !is_deleted_key(key);
}

// A folder staged with its contents: the volume's files stay in the volume
// and are read when needed; the overlay's own entries below the source are
// copied. Entries hidden by a deletion are not carried.
OverlayResult<void> SafeOverlay::stage_subtree(const std::string& source, const std::string& target,
                                               std::string_view action, bool renamed, const VolumeSubtree* subtree) {
  VANDREL_TRY(create_dir_key(target));
  const std::string prefix = source == "/" ? source : source + "/";
  const auto below = [&](const std::string& rel) { return join_apfs(target, rel); };
  if (subtree != nullptr) {
    for (const VolumeSubtree::Entry& entry : subtree->entries) {
      const std::string from = prefix + entry.rel;
      if (is_deleted_key(from)) continue;
      const std::string to = below(entry.rel);
      if (entry.is_dir) {
        VANDREL_TRY(create_dir_key(to));
        continue;
      }
      VANDREL_TRY(relative_for(to));
      deleted_.erase(to);
      const auto renamed_from = renamed ? std::optional<std::string>(from) : std::nullopt;
      if (entry.link_target) {
        // A link stays a link: its target is carried, never followed.
        files_[to] = StagedFile{{}, std::string(action), renamed_from, std::nullopt, entry.link_target};
        continue;
      }
      files_[to] =
          StagedFile{{},
                     std::string(action),
                     renamed_from,
                     VolumeFileRef{subtree->volume_index, join_apfs(subtree->folder, entry.rel), entry.size_bytes},
                     std::nullopt};
    }
  }
  if (source == "/") return {};  // the root's own entries are not carried
  std::vector<std::string> dirs;
  for (const std::string& key : created_dirs_)
    if (key.starts_with(prefix) && !is_deleted_key(key)) dirs.push_back(key);
  std::vector<std::string> staged;
  for (const auto& [key, file] : files_)
    if (key.starts_with(prefix) && !is_deleted_key(key) && !key.starts_with(target + "/")) staged.push_back(key);
  std::sort(dirs.begin(), dirs.end());
  std::sort(staged.begin(), staged.end());
  for (const std::string& key : dirs) VANDREL_TRY(create_dir_key(below(key.substr(prefix.size()))));
  for (const std::string& key : staged) {
    const std::string to = below(key.substr(prefix.size()));
    VANDREL_TRY_VOID(copy_staged(key, to, action));
    if (renamed) files_[to].renamed_from = key;
  }
  return {};
}

bool SafeOverlay::is_taken(const std::string& key, const std::string& source) const {
  return key == source || files_.contains(key) || created_dirs_.contains(key);
}

OverlayResult<std::string> SafeOverlay::free_copy_name(const std::string& folder, const std::string& name,
                                                       const std::string& source) const {
  // Copy names end at " copy 999"; past that the copy fails rather than
  // replace a staged file.
  if (auto free = first_free_copy_name(
          name, [&](const std::string& candidate) { return is_taken(join_apfs(folder, candidate), source); }))
    return std::move(*free);
  return std::unexpected(
      fmt::format("No free copy name is left for '{}' in {}", host::to_valid_utf8(name), host::to_valid_utf8(folder)));
}

OverlayResult<std::string> SafeOverlay::transfer_entry(std::string_view source_path, std::string_view destination,
                                                       std::string_view mode, const ContentWriter& content,
                                                       bool is_folder, const VolumeSubtree* subtree,
                                                       bool target_in_volume) {
  if (source_path.find('\0') != std::string_view::npos || destination.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("Unsafe overlay path: {}", host::to_valid_utf8(source_path)));
  const std::string source = key_for(source_path);
  if (source == "/") return std::unexpected(std::string("Birim kökü taşınamaz veya kopyalanamaz."));
  const bool move = mode == "move";
  const bool duplicate = mode == "duplicate";
  const std::string folder = duplicate ? internal::key_parent(source) : key_for(destination);
  std::string name(host::last_path_part(source));
  if (name.empty()) return std::unexpected(fmt::format("Geçersiz yol: {}", host::to_valid_utf8(source_path)));

  std::string target = join_apfs(folder, name);
  // What the merged view already shows at the target: a move is refused, a
  // copy takes a numbered name. Only the first candidate is known to the
  // caller's volume lookup.
  const bool shown = target != source && (shows_staged(target) || (target_in_volume && !is_deleted_key(target)));
  if (duplicate || shown || is_taken(target, source)) {
    if (!duplicate && move && target == source) return source;
    if (move && shown)
      return std::unexpected(fmt::vformat(kNameTaken, fmt::make_format_args(host::to_valid_utf8(name))));
    name = VANDREL_TRY(free_copy_name(folder, name, source));
    target = join_apfs(folder, name);
  }

  if (!files_.contains(source) && (is_folder || is_created_folder(source))) {
    if (target == source || target.starts_with(source + "/"))
      return std::unexpected(std::string("Bir klasör kendi içine taşınamaz veya kopyalanamaz."));
    return all_or_nothing<std::string>([&]() -> OverlayResult<std::string> {
      VANDREL_TRY_VOID(stage_subtree(source, target, move ? "moved" : "added", false, subtree));
      if (move) delete_key(source);
      return target;
    });
  }
  const std::string_view action = move ? "moved" : "added";
  if (files_.contains(source)) {
    VANDREL_TRY_VOID(copy_staged(source, target, action));
  } else if (content) {
    VANDREL_TRY_VOID(write_key(target, content, action));
  } else {
    return std::unexpected(std::string("Dosya içeriği güvenli taslak katmanına kopyalanamadı."));
  }
  if (move) delete_key(source);
  return target;
}

}  // namespace vandrel::app
