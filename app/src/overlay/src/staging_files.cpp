/*
 * Puts host files in place so no one sees a half-written one: content goes into a randomly named
 * hidden temporary in the target's own folder, and a rename then moves it over the final name.
 * write_via_sibling is the core, and copy_host_file and ReadAheadFile feed it bytes.
 * link_host_file and link_read_ahead instead give an existing file a second name through linkat,
 * followed by the same rename step. A live temporary holds an exclusive flock from just after
 * creation until its descriptor closes. sweep_temporaries removes only temporaries whose lock it
 * can take, and only names of the exact shape temporary_name makes.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "overlay_internal.h"
#include "vandrel/host/path_text.h"

// Host files of the overlay: temporaries written and renamed into place,
// second names given instead of copies, and the sweep of temporaries that a
// killed run left.

namespace vandrel::app::internal {

namespace {

constexpr std::string_view kTemporaryPrefix = ".vandrel-";
constexpr std::string_view kTemporarySuffix = ".part";
// {:016x} in temporary_name always pads to 16 lowercase hex digits, so every temporary name has
// the same length, which is_temporary_name relies on.
constexpr std::size_t kTemporaryDigits = 16;

std::string os_text(int error_number) { return host::os_failure(error_number).message; }

// Everything before the last slash, or an empty string when there is none: "a/b/c.txt" gives
// "a/b", "c.txt" gives "", and "/x" also gives "".
std::string folder_of(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// The folder `folder` beneath `dir` as a handle of its own ("" the anchor).
host::HostResult<host::HostDir> open_folder(const host::HostDir& dir, const std::string& folder) {
  // duplicate gives the anchor a handle of its own too, so callers hold a separate HostDir in both
  // cases.
  return folder.empty() ? dir.duplicate() : dir.open_dir(folder, host::Links::kRefuse);
}

}  // namespace

// Draws 64 random bits and formats them as 16 hex digits between the prefix and the suffix, so the
// value 255 gives prefix + "00000000000000ff" + suffix. With a folder, the name is joined beneath
// it.
std::expected<std::string, std::string> temporary_name(std::string_view folder) {
  std::uint64_t random = 0;
  // A short read counts as failure just like -1, and errno's text is returned.
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    return std::unexpected(os_text(errno));
  const std::string name = fmt::format("{}{:016x}{}", kTemporaryPrefix, random, kTemporarySuffix);
  return folder.empty() ? name : fmt::format("{}/{}", folder, name);
}

bool is_temporary_name(std::string_view name) {
  // With a 9-character prefix and a 5-character suffix, only 30-character names can pass.
  if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size()) return false;
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  const std::string_view digits = name.substr(kTemporaryPrefix.size(), kTemporaryDigits);
  // Only lowercase hex is accepted, matching what {:x} writes, so an uppercase digit rejects the
  // name.
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Looks at one folder without descending into subfolders. A failed listing, an entry that cannot
// be opened, a held lock or a failed removal are all skipped, so the sweep is best effort.
void sweep_temporaries(const host::HostDir& dir, std::string_view folder) {
  auto entries = dir.list(folder);
  if (!entries) return;
  for (const host::HostEntry& entry : *entries) {
    if (entry.kind != host::EntryKind::kFile || !is_temporary_name(entry.name)) continue;
    const std::string rel = folder.empty() ? entry.name : fmt::format("{}/{}", folder, entry.name);
    // The descriptor is needed only to try the lock; O_NOFOLLOW and O_NONBLOCK keep the open from
    // following a link or waiting.
    auto opened = dir.open_file(rel, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (!opened) continue;
    // A write still running holds its temporary's lock: that one stays.
    if (::flock(opened->get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Removal happens while the lock is held, and the lock is released when opened goes out of
    // scope at the end of the iteration.
    if (auto removed = dir.remove_file(rel); !removed) continue;
  }
}

// The temporary is made in rel's own folder so the final rename stays within one directory tree of
// dir. fill writes through the descriptor, then the mode is applied and the rename runs under the
// caller's Replace rule. The first failing step's message is returned, and the temporary is then
// removed if possible.
std::expected<void, std::string> write_via_sibling(const host::HostDir& dir, std::string_view rel,
                                                   const std::function<std::expected<void, std::string>(int fd)>& fill,
                                                   mode_t mode, host::Replace replace) {
  const std::string temp = VANDREL_TRY(temporary_name(folder_of(rel)));
  // O_EXCL makes a random-name collision fail instead of sharing a file, and 0600 keeps partial
  // content private until fchmod.
  auto opened = dir.open_file(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!opened) return std::unexpected(opened.error().message);
  auto written = [&]() -> std::expected<void, std::string> {
    // Held until the descriptor closes, so no sweep takes a live temporary.
    if (::flock(opened->get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(os_text(errno));
    VANDREL_TRY_VOID(fill(opened->get()));
    // The final mode is set only after filling, just before the rename makes the file visible
    // under rel.
    if (::fchmod(opened->get(), mode) != 0) return std::unexpected(os_text(errno));
    if (auto renamed = dir.rename(temp, rel, replace); !renamed) return std::unexpected(renamed.error().message);
    return {};
  }();
  // Closing the descriptor releases the flock before any removal of the temporary.
  opened->reset();
  if (!written)
    if (auto removed = dir.remove_file(temp); !removed) {
      // Stays in its folder, where the next sweep finds it.
    }
  return written;
}

// Streams from the opened source through copy_fd, so memory use does not grow with file size.
std::expected<void, std::string> copy_host_file(const host::HostDir& from_dir, std::string_view from,
                                                const host::HostDir& to_dir, std::string_view to, mode_t mode) {
  auto source = from_dir.open_read(from);
  if (!source) return std::unexpected(source.error().message);
  return write_via_sibling(
      to_dir, to, [&](int fd) { return copy_fd(source->fd.get(), fd); }, mode, host::Replace::kRegularFile);
}

// Gives the file at from a second name at to instead of copying its bytes. linkat makes a
// temporary in to's folder, which is then renamed onto to's last path part. Both folders are
// opened as handles, so the link and the rename use names relative to them. A failed linkat leaves
// nothing behind; a failed rename removes the temporary.
std::expected<void, std::string> link_host_file(const host::HostDir& dir, std::string_view from, std::string_view to) {
  auto from_folder = open_folder(dir, folder_of(from));
  if (!from_folder) return std::unexpected(from_folder.error().message);
  const std::string folder = folder_of(to);
  auto to_folder = open_folder(dir, folder);
  if (!to_folder) return std::unexpected(to_folder.error().message);
  // No folder is joined into the name because it is used relative to to_folder.
  const std::string temp = VANDREL_TRY(temporary_name(""));
  const std::string from_name(host::last_path_part(from));
  // With flags 0, a symbolic link at from is linked itself rather than followed.
  if (::linkat(from_folder->fd(), from_name.c_str(), to_folder->fd(), temp.c_str(), 0) != 0)
    return std::unexpected(os_text(errno));
  if (auto renamed = to_folder->rename(temp, host::last_path_part(to), host::Replace::kRegularFile); !renamed) {
    if (auto removed = to_folder->remove_file(temp); !removed) {
    }
    return std::unexpected(renamed.error().message);
  }
  return {};
}

// Serves as a fill callback. It rewinds the held file to offset 0 first, because its offset may be
// anywhere after earlier use, and this lets one ReadAheadFile fill more than one target.
std::expected<void, std::string> ReadAheadFile::operator()(int fd) const {
  if (::lseek(file->get(), 0, SEEK_SET) != 0) return std::unexpected(os_text(errno));
  return copy_fd(file->get(), fd);
}

// Names the held file at rel without copying it, using the same temporary-then-rename steps as
// link_host_file.
std::expected<void, std::string> link_read_ahead(const host::HostDir& dir, const ReadAheadFile& ahead,
                                                 std::string_view rel) {
  const std::string folder = folder_of(rel);
  auto to_folder = open_folder(dir, folder);
  if (!to_folder) return std::unexpected(to_folder.error().message);
  const std::string temp = VANDREL_TRY(temporary_name(""));
  // An unnamed file gets its name through its /proc link.
  const std::string proc = fmt::format("/proc/self/fd/{}", ahead.file->get());
  // AT_SYMLINK_FOLLOW makes linkat link the file the /proc entry points to, not the /proc link
  // itself.
  if (::linkat(AT_FDCWD, proc.c_str(), to_folder->fd(), temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return std::unexpected(os_text(errno));
  if (auto renamed = to_folder->rename(temp, host::last_path_part(rel), host::Replace::kRegularFile); !renamed) {
    if (auto removed = to_folder->remove_file(temp); !removed) {
    }
    return std::unexpected(renamed.error().message);
  }
  return {};
}

// Reduces the host error to its message so callers can return a plain string error.
std::expected<void, std::string> write_all(int fd, host::Bytes bytes) {
  const auto written = host::write_fully(fd, bytes);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

std::expected<void, std::string> copy_fd(int from, int to) {
  const auto copied = host::copy_to_end(from, to);
  if (!copied) return std::unexpected(copied.error().message);
  return {};
}

}  // namespace vandrel::app::internal
