/*
 * Lists a folder's entries with their kinds, walks a tree while calling a visitor for each entry,
 * and removes a tree from the bottom up. All three use read_entries, which reads names through
 * FolderReader and stats an entry only when no kind was reported. Walker and Remover each carry
 * the caller's WalkLimits, the device of the starting folder and a count of entries seen across
 * the whole tree. That shared count means the entry cap applies to the total, not to each folder.
 */
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>

#include "host_dir_internal.h"
#include "vandrel/host/folder_reader.h"
#include "vandrel/host/host_dir.h"
#include "vandrel/host/try.h"

// Listing, walking and removing folder trees by descriptor: every step below
// the start opens one name relative to its folder's descriptor with
// O_NOFOLLOW, so no path is ever re-walked from the top and no link entered.

namespace vandrel::host {

using internal::refusal;

namespace {

// FIFOs, sockets and devices all count as kOther.
EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kSymlink;
  return EntryKind::kOther;
}

// E2BIG marks the entry cap; Walker uses this errno to tell a cap breach from an unreadable
// folder.
HostError too_many(std::string_view where, std::uint64_t limit) {
  return refusal(E2BIG, fmt::format("Host folder '{}' holds more than {} entries", where, limit));
}

// The entries of the open folder `dir_fd` (which is left open), at most
// `max_entries` of them. Entries that vanish while listed are left out.
HostResult<std::vector<HostEntry>> read_entries(int dir_fd, std::string_view shown, std::uint64_t max_entries) {
  FolderReader reader = VANDREL_TRY(FolderReader::open(dir_fd, Unreadable::kFail));
  std::vector<HostEntry> entries;
  for (;;) {
    const std::optional<ListedEntry> entry = VANDREL_TRY(reader.next());
    if (!entry) break;
    // The check comes before adding, so exactly max_entries entries pass and the next one fails;
    // with 0, any entry fails.
    if (entries.size() >= max_entries) return std::unexpected(too_many(shown, max_entries));
    EntryKind kind = EntryKind::kOther;
    if (entry->kind) {
      kind = *entry->kind;
    } else {
      struct stat status{};
      if (::fstatat(reader.fd(), entry->name.data(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // A name gone since it was listed is dropped rather than failing the whole list.
        if (errno == ENOENT) continue;
        return std::unexpected(os_failure(errno));
      }
      kind = kind_of_mode(status.st_mode);
    }
    entries.push_back(HostEntry{std::string(entry->name), kind});
  }
  return entries;
}

// Opens the child folder `name` of `dir_fd` without following a link; nothing
// when it is not (or no longer) a folder.
HostResult<std::optional<UniqueFd>> open_child_dir(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
  // A link (ELOOP), a non-folder (ENOTDIR) and a vanished name all mean nothing to descend into.
  if (errno == ENOTDIR || errno == ELOOP || errno == ENOENT) return std::optional<UniqueFd>();
  return std::unexpected(os_failure(errno));
}

// Example: "a" and "b" give "a/b"; "" and "b" give "b".
std::string join(std::string_view parent, std::string_view name) {
  return parent.empty() ? std::string(name) : fmt::format("{}/{}", parent, name);
}

// Holds references to the caller's limits and visitor, so it must not outlive the walk call that
// builds it.
struct Walker {
  const WalkLimits& limits;
  const std::function<HostResult<WalkStep>(const WalkEntry&)>& visit;
  dev_t device = 0;
  std::uint64_t seen = 0;

  // False once the visitor asked to stop.
  HostResult<bool> walk(int dir_fd, const std::string& prefix, std::uint32_t depth) {
    // seen never exceeds max_entries here, since the count check below fails first, so the
    // subtraction cannot wrap.
    auto listed = read_entries(dir_fd, prefix, limits.max_entries - seen);
    if (!listed) {
      // An unreadable subfolder may be skipped, but the top folder and a breach of the entry cap
      // always fail.
      if (limits.skip_unreadable && depth > 0 && listed.error().os_error != E2BIG) return true;
      return std::unexpected(std::move(listed).error());
    }
    for (const HostEntry& entry : *listed) {
      if (++seen > limits.max_entries) return std::unexpected(too_many(prefix, limits.max_entries));
      WalkEntry met{.path = join(prefix, entry.name), .name = entry.name, .depth = depth, .status = {}};
      // Each entry is stat'ed even when its kind is known, because the visitor gets the full
      // status.
      if (::fstatat(dir_fd, entry.name.c_str(), &met.status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || limits.skip_unreadable) continue;
        return std::unexpected(os_failure(errno));
      }
      const WalkStep step = VANDREL_TRY(visit(met));
      if (step == WalkStep::kStop) return false;
      if (step == WalkStep::kSkip || !S_ISDIR(met.status.st_mode)) continue;
      // The entry was already visited; only descent stops. Example: with max_depth 0, only the
      // starting folder's entries are seen.
      if (depth >= limits.max_depth || (met.status.st_dev != device && !limits.cross_file_systems)) continue;
      auto opened_child = open_child_dir(dir_fd, entry.name);
      if (!opened_child) {
        if (limits.skip_unreadable) continue;
        return std::unexpected(std::move(opened_child).error());
      }
      auto& child = *opened_child;
      if (!child) continue;
      struct stat opened{};
      if (::fstat(child->get(), &opened) != 0) return std::unexpected(os_failure(errno));
      // Swapped for another folder between the two looks: not the one visited.
      if (opened.st_dev != met.status.st_dev || opened.st_ino != met.status.st_ino) continue;
      // A kStop deep down returns false through every level.
      if (!VANDREL_TRY(walk(child->get(), met.path, depth + 1))) return false;
    }
    return true;
  }
};

struct Remover {
  const WalkLimits& limits;
  dev_t device = 0;
  std::uint64_t seen = 0;

  // Empties the open folder `dir_fd`.
  HostResult<void> empty(int dir_fd, const std::string& shown, std::uint32_t depth) {
    // Depth is checked on entry, so with max_depth 0 a tree fails with ELOOP on reaching its first
    // subfolder.
    if (depth > limits.max_depth)
      return std::unexpected(
          refusal(ELOOP, fmt::format("Host folder '{}' lies deeper than {} levels", shown, limits.max_depth)));
    const auto entries = VANDREL_TRY(read_entries(dir_fd, shown, limits.max_entries - seen));
    for (const HostEntry& entry : entries) {
      if (++seen > limits.max_entries) return std::unexpected(too_many(shown, limits.max_entries));
      // kDirectory is only a hint; if the name is now a link, a file or gone, the code falls
      // through to a plain unlink.
      if (entry.kind == EntryKind::kDirectory) {
        auto child = VANDREL_TRY(open_child_dir(dir_fd, entry.name));
        if (child) {
          VANDREL_TRY_VOID(empty_child(*child, join(shown, entry.name), depth + 1));
          // ENOENT is ignored: the entry is already gone.
          if (::unlinkat(dir_fd, entry.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return std::unexpected(os_failure(errno));
          continue;
        }
      }
      if (::unlinkat(dir_fd, entry.name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(os_failure(errno));
    }
    return {};
  }

  HostResult<void> empty_child(const UniqueFd& child, const std::string& shown, std::uint32_t depth) {
    struct stat status{};
    if (::fstat(child.get(), &status) != 0) return std::unexpected(os_failure(errno));
    // Unlike Walker, Remover never crosses into another file system; the check is made on the
    // opened descriptor, the folder that would actually be emptied.
    if (status.st_dev != device)
      return std::unexpected(
          refusal(EXDEV, fmt::format("Host folder '{}' is another file system, which is not removed", shown)));
    return empty(child.get(), shown, depth);
  }
};

}  // namespace

HostResult<std::vector<HostEntry>> HostDir::list(std::string_view rel, Links links, std::uint64_t max_entries) const {
  // Unlike walk and remove_tree, list lets the caller choose whether links in rel are followed.
  const UniqueFd dir = VANDREL_TRY(internal::resolve(fd_.get(), rel, O_RDONLY | O_DIRECTORY, 0, links));
  return read_entries(dir.get(), rel, max_entries);
}

HostResult<void> HostDir::walk(std::string_view rel, const WalkLimits& limits,
                               const std::function<HostResult<WalkStep>(const WalkEntry&)>& visit) const {
  const UniqueFd dir = VANDREL_TRY(internal::resolve(fd_.get(), rel, O_RDONLY | O_DIRECTORY, 0, Links::kRefuse));
  struct stat status{};
  if (::fstat(dir.get(), &status) != 0) return std::unexpected(os_failure(errno));
  Walker walker{.limits = limits, .visit = visit, .device = status.st_dev, .seen = 0};
  // A false result, meaning the visitor stopped, is not an error.
  VANDREL_TRY(walker.walk(dir.get(), "", 0));
  return {};
}

// A folder is emptied and then removed; anything else, a link included, is unlinked without being
// followed.
HostResult<void> HostDir::remove_tree(std::string_view rel, const WalkLimits& limits) const {
  internal::ParentAndName where;
  const UniqueFd parent = VANDREL_TRY(internal::open_parent(fd_.get(), rel, Links::kRefuse, where));
  struct stat status{};
  if (::fstatat(parent.get(), where.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(os_failure(errno));
  if (S_ISDIR(status.st_mode)) {
    auto child = VANDREL_TRY(open_child_dir(parent.get(), where.name));
    // If the name stopped being a folder after fstatat, it falls through to unlink.
    if (child) {
      Remover remover{.limits = limits, .device = status.st_dev, .seen = 0};
      VANDREL_TRY_VOID(remover.empty_child(*child, std::string(rel), 0));
      if (::unlinkat(parent.get(), where.name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(os_failure(errno));
      return {};
    }
  }
  if (::unlinkat(parent.get(), where.name.c_str(), 0) != 0) return std::unexpected(os_failure(errno));
  return {};
}

}  // namespace vandrel::host
