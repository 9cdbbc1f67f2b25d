#include "host_anchor_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "vandrel/host/os_error.h"

namespace vandrel::mount::detail {
namespace {

std::unexpected<AnchorError> failure(int error) {
  return std::unexpected(AnchorError{.os_error = error, .message = host::os_error_text(error)});
}

}  // namespace

AnchorResult<HostAnchor> HostAnchor::open(const std::filesystem::path& folder) {
  host::UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return failure(errno);
  return HostAnchor(std::move(fd));
}

AnchorResult<host::UniqueFd> HostAnchor::open_beneath(std::string_view rel, int flags) const {
  // A NUL would cut the path short where the kernel reads it.
  if (rel.find('\0') != std::string_view::npos || rel.starts_with('/')) return failure(EINVAL);
  const std::string path = rel.empty() ? "." : std::string(rel);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, fd_.get(), path.c_str(), &how, sizeof how);
    if (fd >= 0) return host::UniqueFd(static_cast<int>(fd));
    if (errno != EINTR && errno != EAGAIN) return failure(errno);
  }
}

AnchorResult<struct stat> HostAnchor::stat(std::string_view rel) const {
  const auto fd = open_beneath(rel, O_PATH);
  if (!fd) return std::unexpected(fd.error());
  struct stat status {};
  if (::fstat(fd->get(), &status) != 0) return failure(errno);
  return status;
}

AnchorResult<std::vector<std::string>> HostAnchor::list(std::string_view rel) const {
  const auto fd = open_beneath(rel, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  // The stream takes a descriptor of its own and closes it.
  const int stream_fd = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0);
  if (stream_fd < 0) return failure(errno);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(stream_fd), ::closedir);
  if (!dir) {
    const int error = errno;
    ::close(stream_fd);
    return failure(error);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return failure(errno);
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

AnchorResult<AnchoredFile> HostAnchor::open_read(std::string_view rel) const {
  // Non-blocking, so that a named pipe is refused below rather than waited on.
  auto fd = open_beneath(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::unexpected(fd.error());
  AnchoredFile file{.fd = std::move(*fd), .status = {}};
  if (::fstat(file.fd.get(), &file.status) != 0) return failure(errno);
  if (S_ISDIR(file.status.st_mode)) return failure(EISDIR);
  if (!S_ISREG(file.status.st_mode)) return failure(EINVAL);
  return file;
}

}  // namespace vandrel::mount::detail
