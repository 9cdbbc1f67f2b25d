#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "host_dir_internal.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/host_dir.h"
#include "vandrel/host/try.h"

namespace vandrel::host {

using internal::refusal;

namespace {

// One write call moves at most this much, below the kernel's own cap.
constexpr std::size_t kMaxWrite = std::size_t{1} << 30;
// The buffer of a copy that the kernel cannot make itself.
constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;

HostResult<void> fsync_fully(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(os_failure(errno));
  }
  return {};
}

}  // namespace

HostResult<AtomicFile> HostDir::create_atomic(std::string_view rel) const {
  return create_atomic_named(rel, {}, false);
}

HostResult<AtomicFile> HostDir::create_atomic(std::string_view rel, std::string_view suffix) const {
  return create_atomic_named(rel, suffix, true);
}

HostResult<AtomicFile> HostDir::create_atomic_named(std::string_view rel, std::string_view suffix,
                                                    bool after_target) const {
  internal::ParentAndName where;
  UniqueFd parent = VANDREL_TRY(internal::open_parent(fd_.get(), rel, Links::kRefuse, where));
  for (int attempt = 0; attempt < internal::kNameAttempts; ++attempt) {
    std::string temp = after_target && attempt == 0
                           ? where.name + std::string(suffix)
                           : VANDREL_TRY(internal::random_name(internal::kTemporaryPrefix,
                                                               after_target ? suffix : internal::kTemporarySuffix));
    const int fd = ::openat(parent.get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Taken, or (for the name after a long target) too long: a random name
      // follows.
      if (errno == EEXIST || (errno == ENAMETOOLONG && after_target && attempt == 0)) continue;
      return std::unexpected(os_failure(errno));
    }
    UniqueFd file(fd);
    struct stat status{};
    if (::fstat(file.get(), &status) != 0) {
      const int error_number = errno;
      ::unlinkat(parent.get(), temp.c_str(), 0);
      return std::unexpected(os_failure(error_number));
    }
    // The lock marks the temporary as ours while this process lives. A sweep
    // of another process may have taken it first, between the creation and
    // the lock, and then removes the file: a fresh name is tried. A file
    // system without locks leaves the file unlocked, and a sweep there never
    // removes it.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    struct stat named{};
    if (::fstatat(parent.get(), temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != status.st_dev ||
        named.st_ino != status.st_ino)
      continue;
    return AtomicFile(std::move(parent), std::move(file), std::move(temp), std::move(where.name), status.st_dev,
                      status.st_ino);
  }
  return std::unexpected(os_failure(EEXIST));
}

HostResult<void> HostDir::write_file_atomic(std::string_view rel, Bytes bytes, mode_t mode, Replace replace) const {
  AtomicFile file = VANDREL_TRY(create_atomic(rel));
  VANDREL_TRY_VOID(file.write(bytes));
  return file.commit(mode, replace);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : parent_(std::move(other.parent_)),
      file_(std::move(other.file_)),
      temp_name_(std::move(other.temp_name_)),
      target_name_(std::move(other.target_name_)),
      dev_(other.dev_),
      ino_(other.ino_),
      size_(other.size_),
      pending_(std::exchange(other.pending_, false)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    parent_ = std::move(other.parent_);
    file_ = std::move(other.file_);
    temp_name_ = std::move(other.temp_name_);
    target_name_ = std::move(other.target_name_);
    dev_ = other.dev_;
    ino_ = other.ino_;
    size_ = other.size_;
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

HostResult<void> AtomicFile::write(Bytes bytes) {
  if (!pending_) return std::unexpected(refusal(EBADF, "The file was already committed or discarded"));
  const auto end = checked_add(size_, std::uint64_t{bytes.size()});
  if (!end || !narrow<off_t>(*end)) return std::unexpected(os_failure(EFBIG));
  VANDREL_TRY_VOID(write_fully(file_.get(), bytes, size_));
  size_ = *end;
  return {};
}

HostResult<void> AtomicFile::seek_to_end() const {
  // Writes go to explicit offsets and skips only set the size, so the
  // descriptor's own offset is not at the end until it is set there.
  const auto offset = narrow<off_t>(size_);
  if (!offset) return std::unexpected(os_failure(EFBIG));
  if (::lseek(file_.get(), *offset, SEEK_SET) < 0) return std::unexpected(os_failure(errno));
  return {};
}

HostResult<Buffer> read_at(int fd, std::uint64_t offset, std::uint64_t length) {
  const auto end = checked_add(offset, length);
  if (!end || !narrow<off_t>(*end) || !narrow<std::size_t>(length)) return std::unexpected(os_failure(EFBIG));
  auto bytes = try_make_buffer(static_cast<std::size_t>(length));
  if (!bytes) return std::unexpected(os_failure(ENOMEM));
  std::size_t filled = 0;
  while (filled < bytes->size()) {
    const ssize_t got =
        ::pread(fd, bytes->data() + filled, bytes->size() - filled, static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes->resize(filled);
  return std::move(*bytes);
}

HostResult<void> write_fully(int fd, Bytes bytes, std::optional<std::uint64_t> at) {
  while (!bytes.empty()) {
    const std::size_t chunk = std::min(bytes.size(), kMaxWrite);
    ssize_t wrote = 0;
    if (at) {
      const auto offset = narrow<off_t>(*at);
      if (!offset) return std::unexpected(os_failure(EFBIG));
      wrote = ::pwrite(fd, bytes.data(), chunk, *offset);
    } else {
      wrote = ::write(fd, bytes.data(), chunk);
    }
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure(errno));
    }
    if (wrote == 0) return std::unexpected(refusal(EIO, "failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    if (at) *at += static_cast<std::uint64_t>(wrote);
  }
  return {};
}

HostResult<std::uint64_t> copy_to_end(int source, int target) {
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t moved = ::copy_file_range(source, nullptr, target, nullptr, kMaxWrite, 0);
    if (moved > 0) {
      copied += static_cast<std::uint64_t>(moved);
      continue;
    }
    if (moved == 0) return copied;
    if (errno == EINTR) continue;
    // Not between these two files: the buffer takes over where it stopped.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return std::unexpected(os_failure(errno));
    break;
  }
  auto buffer = try_make_buffer(kCopyBuffer);
  if (!buffer) return std::unexpected(os_failure(ENOMEM));
  for (;;) {
    const ssize_t got = ::read(source, buffer->data(), buffer->size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_failure(errno));
    if (got == 0) return copied;
    VANDREL_TRY_VOID(write_fully(target, Bytes(buffer->data(), static_cast<std::size_t>(got))));
    copied += static_cast<std::uint64_t>(got);
  }
}

HostResult<std::uint64_t> AtomicFile::append_from(int source) {
  if (!pending_) return std::unexpected(refusal(EBADF, "The file was already committed or discarded"));
  VANDREL_TRY_VOID(seek_to_end());
  const std::uint64_t copied = VANDREL_TRY(copy_to_end(source, file_.get()));
  const auto end = checked_add(size_, copied);
  if (!end) return std::unexpected(os_failure(EFBIG));
  size_ = *end;
  return copied;
}

HostResult<void> AtomicFile::skip(std::uint64_t length) {
  if (!pending_) return std::unexpected(refusal(EBADF, "The file was already committed or discarded"));
  const auto end = checked_add(size_, length);
  const auto end_offset = end ? narrow<off_t>(*end) : std::nullopt;
  if (!end_offset) return std::unexpected(os_failure(EFBIG));
  // The size is set now, not at commit, so a file system that cannot hold a
  // file this long says so before anything more is read for it.
  if (::ftruncate(file_.get(), *end_offset) != 0) return std::unexpected(os_failure(errno));
  size_ = *end;
  return {};
}

HostResult<void> AtomicFile::sync_file_system() const {
  if (!pending_) return std::unexpected(refusal(EBADF, "The file was already committed or discarded"));
  if (::syncfs(file_.get()) != 0) return std::unexpected(os_failure(errno));
  return {};
}

HostResult<void> AtomicFile::commit(mode_t mode, Replace replace, FolderSync folder_sync, FileSync file_sync) {
  if (!pending_) return std::unexpected(refusal(EBADF, "The file was already committed or discarded"));
  const auto finish = [&]() -> HostResult<void> {
    // A skipped tail exists only once the size is set.
    const auto size = narrow<off_t>(size_);
    if (!size) return std::unexpected(os_failure(EFBIG));
    if (::ftruncate(file_.get(), *size) != 0) return std::unexpected(os_failure(errno));
    if (file_sync == FileSync::kNow) VANDREL_TRY_VOID(fsync_fully(file_.get()));
    if (::fchmod(file_.get(), mode) != 0) return std::unexpected(os_failure(errno));
    VANDREL_TRY_VOID(internal::rename_at(parent_.get(), temp_name_, parent_.get(), target_name_, replace));
    pending_ = false;
    file_.reset();
    if (folder_sync == FolderSync::kByCaller) return {};
    return internal::sync_dir_fd(parent_.get());
  };
  auto done = finish();
  if (!done) discard();
  return done;
}

void AtomicFile::discard() {
  if (!pending_) return;
  pending_ = false;
  file_.reset();
  // Only our own temporary is removed: whatever took its name since is left.
  struct stat status{};
  if (::fstatat(parent_.get(), temp_name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_dev == dev_ &&
      status.st_ino == ino_)
    ::unlinkat(parent_.get(), temp_name_.c_str(), 0);
}

}  // namespace vandrel::host
