/*
 * Gives access to a host folder through a held directory descriptor, so that every operation finds
 * names beneath that folder rather than by absolute path. Relative paths are first checked for NUL
 * bytes and a leading slash. A path is then either resolved whole with openat2, confined beneath
 * the folder, or split into parent and final name. In the split case the parent is opened with
 * openat2 and the final name is acted on with an *at call. Failures come back as HostError values
 * carrying the errno, and refusals carry a message naming the path.
 */
#include "vandrel/host/host_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "host_dir_internal.h"
#include "vandrel/host/os_error.h"
#include "vandrel/host/try.h"

namespace vandrel::host {

// Pairs the errno with the text os_error_text gives for it, for failures the system reported
// rather than ones decided here.
HostError os_failure(int error_number) { return HostError{error_number, os_error_text(error_number)}; }

// Reading the mask this way leaves it unchanged, whereas umask() can only report the mask by
// replacing it.
mode_t apply_umask(mode_t mode) {
  // "Umask:\t0022" in /proc/self/status. Where it cannot be read the most
  // common umask is assumed rather than none, so nothing ends up writable by
  // others by accident.
  mode_t mask = 022;
  // The "e" in the mode opens the stream with O_CLOEXEC (a glibc extension).
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      // Lines without that label fail the match and are skipped; the space in the format also
      // matches the tab after the colon.
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        // Only the permission bits are kept.
        mask = static_cast<mode_t>(value & 0777);
        break;
      }
    }
    std::fclose(status);
  }
  // Example: mode 0777 with a read mask of 027 gives 0750.
  return mode & ~mask;
}

namespace internal {
namespace {

// openat2 may ask for a retry when a rename elsewhere raced with the walk
// of ".."; a path that keeps changing is refused after this many attempts.
constexpr int kResolveAttempts = 16;

// Turns an openat2 errno into a HostError. The failures specific to resolving get a message naming
// the shown path; any other errno goes to os_failure.
HostError resolve_error(int error_number, std::string_view shown, bool links_refused) {
  switch (error_number) {
    // RESOLVE_BENEATH reports EXDEV when a step, by ".." or by an absolute link, would leave the
    // anchor folder.
    case EXDEV:
      return refusal(EXDEV, fmt::format("Host path '{}' leads outside its folder", shown));
    case ELOOP:
      // ELOOP is reworded only when links were refused; otherwise it stands for a real link loop
      // and keeps the system text.
      if (links_refused)
        return refusal(ELOOP, fmt::format("Host path '{}' holds a symbolic link, which is not followed", shown));
      break;
    case EAGAIN:
      // Reaching here means resolve has used up its retries.
      return refusal(EAGAIN, fmt::format("Host path '{}' kept changing while it was resolved", shown));
    case ENOSYS:
      // Without openat2 nothing can be resolved safely: fail rather than fall
      // back to a check-then-use path walk.
      return refusal(ENOSYS, fmt::format("Safe path resolution (openat2) is not available: {}", os_error_text(ENOSYS)));
    default:
      break;
  }
  return os_failure(error_number);
}

}  // namespace

// Used for errors decided here; the errno still travels with the message, so callers can branch on
// it.
HostError refusal(int error_number, std::string message) { return HostError{error_number, std::move(message)}; }

// An empty path passes: resolve treats it as the anchor itself, while split_name rejects it for
// having no name.
HostResult<void> check_relative(std::string_view rel) {
  // A NUL would cut the C string handed to the system, so the call would act on a shorter path
  // than the one checked.
  if (rel.find('\0') != std::string_view::npos) return std::unexpected(refusal(EINVAL, "Host path holds a NUL byte"));
  // Only a leading slash is tested; ".." parts are left to RESOLVE_BENEATH or to callers that walk
  // parts themselves.
  if (!rel.empty() && rel.front() == '/')
    return std::unexpected(refusal(EINVAL, fmt::format("Host path '{}' is not relative to its folder", rel)));
  return {};
}

// Example: "a//b/c/" trims to "a//b/c" and splits into parent "a" and name "c"; "c" alone gives
// parent "" and name "c".
HostResult<ParentAndName> split_name(std::string_view rel) {
  VANDREL_TRY_VOID(check_relative(rel));
  std::string_view trimmed = rel;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.rfind('/');
  ParentAndName out;
  if (slash == std::string_view::npos) {
    out.name = std::string(trimmed);
  } else {
    std::string_view parent = trimmed.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    out.parent = std::string(parent);
    out.name = std::string(trimmed.substr(slash + 1));
  }
  // Paths such as "", "." or "x/.." have no final entry to act on, so each is refused.
  if (out.name.empty() || out.name == "." || out.name == "..")
    return std::unexpected(refusal(EINVAL, fmt::format("Host path '{}' does not name an entry", rel)));
  return out;
}

// The kernel itself rejects any step outside dir_fd. Magic links are always refused, and with
// Links::kRefuse every symbolic link is refused too.
HostResult<UniqueFd> resolve(int dir_fd, std::string_view rel, int flags, mode_t mode, Links links) {
  VANDREL_TRY_VOID(check_relative(rel));
  // openat2 fails on an empty pathname, so the anchor itself is reached as ".".
  const std::string path = rel.empty() ? std::string(".") : std::string(rel);
  open_how how{};
  // The flags pass through unsigned before widening, so a set high bit is not sign-extended into
  // bits openat2 rejects as unknown.
  how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags | O_CLOEXEC));
  // openat2 refuses a mode without a flag that creates.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  if (links == Links::kRefuse) how.resolve |= RESOLVE_NO_SYMLINKS;
  // EINTR is retried without limit, EAGAIN at most kResolveAttempts times in all; the sixteenth
  // EAGAIN becomes a refusal.
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    const int error_number = errno;
    if (error_number == EINTR || (error_number == EAGAIN && attempt + 1 < kResolveAttempts)) continue;
    // With O_NOFOLLOW, a link as the final name can also give ELOOP, so that case counts as a
    // refused link as well.
    return std::unexpected(resolve_error(error_number, rel, links == Links::kRefuse || (flags & O_NOFOLLOW) != 0));
  }
}

// Splits first, then opens only the parent as O_PATH, leaving the final name for the caller's *at
// call. out is set only when splitting succeeds.
HostResult<UniqueFd> open_parent(int dir_fd, std::string_view rel, Links links, ParentAndName& out) {
  out = VANDREL_TRY(split_name(rel));
  // An empty parent opens the anchor itself.
  return resolve(dir_fd, out.parent, O_PATH | O_DIRECTORY, 0, links);
}

HostResult<void> sync_dir_fd(int dir_fd) {
  // Opening "." from the O_PATH descriptor gives the same folder as a readable descriptor.
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_failure(errno));
  const UniqueFd folder(fd);
  while (::fsync(folder.get()) != 0) {
    if (errno != EINTR) return std::unexpected(os_failure(errno));
  }
  return {};
}

HostResult<std::string> random_name(std::string_view prefix, std::string_view suffix) {
  std::uint64_t value = 0;
  for (;;) {
    // With no flags, getrandom may return fewer bytes or fail with EINTR; both cases loop until
    // all 8 bytes arrive in one call.
    const ssize_t got = ::getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) break;
    if (got < 0 && errno != EINTR) return std::unexpected(os_failure(errno));
  }
  // {:016x} pads to exactly 16 lower-case hex digits. Example: prefix ".vandrel-", value 0x2a and
  // suffix ".tmp" give ".vandrel-000000000000002a.tmp".
  return fmt::format("{}{:016x}{}", prefix, value, suffix);
}

// Replace::kNo maps to RENAME_NOREPLACE, so an existing target fails with EEXIST. kRegularFile
// lets only a regular file be replaced. Any other value passes no flag and leaves the target to
// rename's own rules.
HostResult<void> rename_at(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name,
                           Replace replace) {
  unsigned flags = 0;
  if (replace == Replace::kNo) flags = RENAME_NOREPLACE;
  if (replace == Replace::kRegularFile) {
    struct stat existing{};
    // AT_SYMLINK_NOFOLLOW makes a link at the target show as the link itself.
    if (::fstatat(to_dir, to_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      // A link swapped in after this check is replaced, never followed, by
      // the rename below; the check only turns a planted entry into an error.
      if (S_ISLNK(existing.st_mode))
        return std::unexpected(refusal(
            ELOOP, fmt::format("Host path '{}' is a symbolic link, which is never replaced or followed", to_name)));
      if (!S_ISREG(existing.st_mode))
        return std::unexpected(
            refusal(EEXIST, fmt::format("Host path '{}' exists and is not a regular file", to_name)));
    } else if (errno != ENOENT) {
      // Any failure but ENOENT ends the rename; ENOENT only means there is nothing to replace.
      return std::unexpected(os_failure(errno));
    }
  }
  // renameat2 swaps the name in one step, so no moment passes where the target name is absent when
  // it was replaced.
  if (::renameat2(from_dir, from_name.c_str(), to_dir, to_name.c_str(), flags) != 0)
    return std::unexpected(os_failure(errno));
  return {};
}

}  // namespace internal

using internal::refusal;

// Unlike the relative calls, this path may be absolute and may pass through links; only a NUL is
// refused.
HostResult<HostDir> HostDir::open(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(refusal(EINVAL, "Host path holds a NUL byte"));
  // O_PATH gives a descriptor usable as an anchor for *at calls and for fstat, without read
  // permission on the folder.
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_failure(errno));
  // The path is kept only for messages and child paths; operations use the descriptor, so renaming
  // the folder does not redirect them.
  return HostDir(UniqueFd(fd), path);
}

HostResult<HostDir> HostDir::create(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(refusal(EINVAL, "Host path holds a NUL byte"));
  std::error_code error;
  // create_directories also succeeds when the folder already exists; the folder is then opened by
  // path as open does.
  std::filesystem::create_directories(path, error);
  if (error) return std::unexpected(os_failure(error.value()));
  return open(path);
}

HostResult<HostDir> HostDir::duplicate() const {
  // F_DUPFD_CLOEXEC duplicates and sets close-on-exec in one call; the copy refers to the same
  // open folder without resolving the path again.
  const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_failure(errno));
  return HostDir(UniqueFd(fd), path_);
}

HostResult<HostDir> HostDir::open_dir(std::string_view rel, Links links) const {
  UniqueFd fd = VANDREL_TRY(internal::resolve(fd_.get(), rel, O_PATH | O_DIRECTORY, 0, links));
  // rel is appended as written, so the shown path keeps any "." or "a/.." parts.
  return HostDir(std::move(fd), path_ / rel);
}

// Creates each part of rel in turn, each relative to the descriptor of the one before. Example:
// "a//./b" yields the parts "a", "", "." and "b"; the empty and "." parts are skipped, so a and
// then a/b are made.
HostResult<HostDir> HostDir::make_dirs(std::string_view rel, mode_t mode) const {
  VANDREL_TRY_VOID(internal::check_relative(rel));
  // The anchor is reopened so that current owns a descriptor of its own, which can be replaced
  // part by part.
  UniqueFd current = VANDREL_TRY(internal::resolve(fd_.get(), "", O_PATH | O_DIRECTORY, 0, Links::kRefuse));
  std::size_t start = 0;
  // The <= runs once more for the part after the last slash. An empty rel runs once with an empty
  // part and returns a copy of the anchor.
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string part(rel.substr(start, end - start));
    const std::string_view so_far = rel.substr(0, end);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // A ".." is refused outright rather than followed.
    if (part == "..")
      return std::unexpected(refusal(EINVAL, fmt::format("Host path '{}' climbs out of a folder it creates", rel)));
    // EEXIST is accepted so existing folders are reused; whether that entry really is a folder,
    // and not a link, is settled by the resolve that follows.
    if (::mkdirat(current.get(), part.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(os_failure(errno));
    // Links::kRefuse makes a link planted at this name between mkdirat and here fail with ELOOP
    // instead of being entered.
    auto next = internal::resolve(current.get(), part, O_PATH | O_DIRECTORY, 0, Links::kRefuse);
    if (!next) {
      HostError error = std::move(next).error();
      // The message is rewritten to name the path up to this part, since resolve saw only the
      // single part.
      if (error.os_error == ELOOP)
        error.message = fmt::format("Host path '{}' holds a symbolic link, which is not followed", so_far);
      return std::unexpected(std::move(error));
    }
    current = std::move(*next);
  }
  return HostDir(std::move(current), path_ / rel);
}

// Unlike make_dirs, creates only the final name. It fails with EEXIST if that name is taken and
// needs the parent to exist.
HostResult<void> HostDir::make_dir(std::string_view rel, mode_t mode) const {
  internal::ParentAndName where;
  const UniqueFd parent = VANDREL_TRY(internal::open_parent(fd_.get(), rel, Links::kRefuse, where));
  if (::mkdirat(parent.get(), where.name.c_str(), mode) != 0) return std::unexpected(os_failure(errno));
  return {};
}

// Makes a folder with a fresh random name directly in this folder, mode 0700 before the umask, and
// returns that name.
HostResult<std::string> HostDir::make_private_dir(std::string_view prefix) const {
  for (int attempt = 0; attempt < internal::kNameAttempts; ++attempt) {
    std::string name = VANDREL_TRY(internal::random_name(prefix, ""));
    // For a name of this form the check fails only if prefix holds a NUL or starts with a slash.
    VANDREL_TRY_VOID(internal::check_relative(name));
    if (::mkdirat(fd_.get(), name.c_str(), 0700) == 0) return name;
    // Only a taken name leads to another try; after kNameAttempts taken names, EEXIST is returned.
    if (errno != EEXIST) return std::unexpected(os_failure(errno));
  }
  return std::unexpected(os_failure(EEXIST));
}

HostResult<UniqueFd> HostDir::open_file(std::string_view rel, int flags, mode_t mode, Links links) const {
  // Flags and mode go to resolve unchanged; O_CLOEXEC and the beneath rules are added there.
  return internal::resolve(fd_.get(), rel, flags, mode, links);
}

HostResult<HostFile> HostDir::open_read(std::string_view rel, Links links) const {
  // O_NONBLOCK keeps a planted FIFO from blocking the open; it is cleared
  // once the descriptor is known to be a regular file.
  HostFile file;
  file.fd = VANDREL_TRY(internal::resolve(fd_.get(), rel, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0, links));
  // The status stays in the HostFile, so callers get the size without a second stat.
  if (::fstat(file.fd.get(), &file.status) != 0) return std::unexpected(os_failure(errno));
  // Folders, devices, sockets and FIFOs are all refused here.
  if (!S_ISREG(file.status.st_mode))
    return std::unexpected(refusal(EINVAL, fmt::format("Host path '{}' is not a regular file", rel)));
  const int flags = ::fcntl(file.fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_failure(errno));
  return file;
}

// Reads the whole file into a buffer, starting at the size fstat reported and never holding more
// than max_bytes. Example: a 100-byte file with max_bytes 150 fills 100 bytes, grows to 150, reads
// 0 and is trimmed to 100. Had the file grown to 200 bytes, it would fill 150 and the one-byte
// probe would find more and refuse it.
HostResult<Buffer> HostDir::read_file(std::string_view rel, std::uint64_t max_bytes, Links links) const {
  const HostFile file = VANDREL_TRY(open_read(rel, links));
  const auto too_big = [&] {
    return std::unexpected(
        refusal(EFBIG, fmt::format("Host file '{}' is larger than the {} bytes allowed", rel, max_bytes)));
  };
  // A file already over the cap is refused before anything is allocated.
  if (static_cast<std::uint64_t>(file.status.st_size) > max_bytes) return too_big();
  Buffer bytes(static_cast<std::size_t>(file.status.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // The file may have grown since fstat; read on until its end, within the cap.
      if (bytes.size() >= max_bytes) {
        std::byte probe{};
        const ssize_t more = ::read(file.fd.get(), &probe, 1);
        if (more < 0 && errno == EINTR) continue;
        if (more < 0) return std::unexpected(os_failure(errno));
        if (more > 0) return too_big();
        break;
      }
      // The buffer grows in steps of 65536 bytes, never past max_bytes.
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, bytes.size() + 65536)));
    }
    const ssize_t got = ::read(file.fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Trimming also covers a file that shrank since fstat.
  bytes.resize(filled);
  return bytes;
}

HostResult<struct stat> HostDir::stat(std::string_view rel, Links links) const {
  // With kRefuse, O_PATH plus O_NOFOLLOW lets openat2 return a link standing as the final name, so
  // the link itself is described; links before it still fail.
  const int flags = links == Links::kRefuse ? (O_PATH | O_NOFOLLOW) : O_PATH;
  const UniqueFd fd = VANDREL_TRY(internal::resolve(fd_.get(), rel, flags, 0, links));
  struct stat status{};
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(os_failure(errno));
  return status;
}

// Reads the target of the link named by the final part of rel, growing the buffer until the text
// fits.
HostResult<std::string> HostDir::read_link(std::string_view rel) const {
  internal::ParentAndName where;
  const UniqueFd parent = VANDREL_TRY(internal::open_parent(fd_.get(), rel, Links::kRefuse, where));
  std::string target(256, '\0');
  for (;;) {
    const ssize_t got = ::readlinkat(parent.get(), where.name.c_str(), target.data(), target.size());
    if (got < 0) return std::unexpected(os_failure(errno));
    // readlinkat does not report truncation, so a result filling the whole buffer may be cut. The
    // buffer doubles from 256 up to 65536 bytes; a target still filling 65536 bytes fails with
    // ENAMETOOLONG.
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return target;
    }
    if (target.size() >= 65536) return std::unexpected(os_failure(ENAMETOOLONG));
    target.resize(target.size() * 2);
  }
}

// The target text is stored as given and is not resolved or checked against the folder; only the
// link's own location is.
HostResult<void> HostDir::make_symlink(std::string_view rel, std::string_view target) const {
  if (target.empty() || target.find('\0') != std::string_view::npos)
    return std::unexpected(refusal(EINVAL, "Symbolic link target is empty or holds a NUL byte"));
  internal::ParentAndName where;
  const UniqueFd parent = VANDREL_TRY(internal::open_parent(fd_.get(), rel, Links::kRefuse, where));
  // symlinkat fails with EEXIST if any entry, a link included, already has that name.
  if (::symlinkat(std::string(target).c_str(), parent.get(), where.name.c_str()) != 0)
    return std::unexpected(os_failure(errno));
  return {};
}

// Tells whether the folder with this device and inode is this folder or one of its ancestors, by
// climbing ".." one descriptor at a time.
HostResult<bool> HostDir::lies_within(dev_t device, ino_t inode) const {
  // Deeper than any real tree; a ".." that never reaches the root is refused.
  constexpr int kMaxLevels = 4096;
  int fd = ::openat(fd_.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_failure(errno));
  UniqueFd current(fd);
  struct stat here{};
  if (::fstat(current.get(), &here) != 0) return std::unexpected(os_failure(errno));
  for (int level = 0; level < kMaxLevels; ++level) {
    // The test comes before the climb, so this folder itself counts as lying within.
    if (here.st_dev == device && here.st_ino == inode) return true;
    fd = ::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_failure(errno));
    UniqueFd up(fd);
    struct stat above{};
    if (::fstat(up.get(), &above) != 0) return std::unexpected(os_failure(errno));
    // At the root, ".." opens the root again, so an unchanged device and inode ends the climb.
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) return false;  // the root
    current = std::move(up);
    here = above;
  }
  return std::unexpected(
      refusal(ELOOP, fmt::format("Host folder '{}' lies deeper than {} levels", path_.string(), kMaxLevels)));
}

HostResult<void> HostDir::remove_file(std::string_view rel) const {
  internal::ParentAndName where;
  const UniqueFd parent = VANDREL_TRY(internal::open_parent(fd_.get(), rel, Links::kRefuse, where));
  // Without AT_REMOVEDIR, any entry except a folder is removed, a link itself rather than its
  // target.
  if (::unlinkat(parent.get(), where.name.c_str(), 0) != 0) return std::unexpected(os_failure(errno));
  return {};
}

HostResult<void> HostDir::remove_dir(std::string_view rel) const {
  internal::ParentAndName where;
  const UniqueFd parent = VANDREL_TRY(internal::open_parent(fd_.get(), rel, Links::kRefuse, where));
  // Only an empty folder can be removed this way.
  if (::unlinkat(parent.get(), where.name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(os_failure(errno));
  return {};
}

HostResult<void> HostDir::rename(std::string_view from, std::string_view to, Replace replace) const {
  return rename_to(from, *this, to, replace);
}

HostResult<void> HostDir::rename_to(std::string_view from, const HostDir& to_dir, std::string_view to,
                                    Replace replace) const {
  internal::ParentAndName source;
  internal::ParentAndName target;
  // Each parent is opened beneath its own anchor, so source and target may sit in different
  // HostDirs; renameat2 still fails with EXDEV across file systems.
  const UniqueFd from_parent = VANDREL_TRY(internal::open_parent(fd_.get(), from, Links::kRefuse, source));
  const UniqueFd to_parent = VANDREL_TRY(internal::open_parent(to_dir.fd(), to, Links::kRefuse, target));
  return internal::rename_at(from_parent.get(), source.name, to_parent.get(), target.name, replace);
}

// Flushes the folder's own entries, such as a name created or renamed in it, not the contents of
// the files inside.
HostResult<void> HostDir::sync() const { return internal::sync_dir_fd(fd_.get()); }

}  // namespace vandrel::host
