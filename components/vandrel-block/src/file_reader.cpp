#include "vandrel/block/file_reader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <vector>

#include "vandrel/host/checked.h"
#include "vandrel/host/device.h"

namespace vandrel::block {
namespace {

constexpr std::uint32_t kDefaultSectorSize = 512;
// A single pread never asks for more than this: larger counts are not portable.
constexpr std::size_t kMaxSingleRead = 0x7fffffff;

// What a source may not be: nothing can be read from these as a disk.
const char* refused_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return nullptr;
}

BlockError refused(const std::filesystem::path& path, const char* kind) {
  return BlockError::invalid_format(fmt::format("{} is {}, not a disk image or device", path.string(), kind));
}

}  // namespace

BlockResult<std::shared_ptr<FileBlockReader>> FileBlockReader::open(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer forever. The kind
  // is checked on the descriptor itself, so what is read is what was checked.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // Linux refuses to open a socket at all (ENXIO); say what it is.
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0)
      if (const char* kind = refused_kind(info.st_mode)) return std::unexpected(refused(path, kind));
    if (error == EACCES || error == EPERM)
      return std::unexpected(BlockError::permission_denied(path.string(), std::string(kPermissionHint)));
    return std::unexpected(BlockError::io(error));
  }
  host::UniqueFd owned(fd);

  struct stat info{};
  if (::fstat(fd, &info) != 0) return std::unexpected(BlockError::io(errno));
  if (const char* kind = refused_kind(info.st_mode)) return std::unexpected(refused(path, kind));
  // Reads of files and devices never block; clear the flag all the same so a
  // character device reads as it would have without it.
  if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(BlockError::io(errno));
  const bool is_regular = S_ISREG(info.st_mode);
  if (is_regular && info.st_size > 0) {
    return std::shared_ptr<FileBlockReader>(
        new FileBlockReader(std::move(owned), static_cast<std::uint64_t>(info.st_size), kDefaultSectorSize, false));
  }

  const bool is_device = !is_regular;
  if (const auto geometry = host::query_device_geometry(fd); geometry && geometry->byte_size > 0) {
    const std::uint32_t sector =
        std::has_single_bit(geometry->sector_size) && geometry->sector_size >= kDefaultSectorSize
            ? geometry->sector_size
            : kDefaultSectorSize;
    return std::shared_ptr<FileBlockReader>(
        new FileBlockReader(std::move(owned), geometry->byte_size, sector, is_device));
  }

  std::uint64_t size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  if (const off_t end = ::lseek(fd, 0, SEEK_END); end > 0) size = static_cast<std::uint64_t>(end);
  return std::shared_ptr<FileBlockReader>(new FileBlockReader(std::move(owned), size, kDefaultSectorSize, is_device));
}

std::shared_ptr<FileBlockReader> FileBlockReader::from_regular_file(host::UniqueFd fd, std::uint64_t size) {
  return std::shared_ptr<FileBlockReader>(new FileBlockReader(std::move(fd), size, kDefaultSectorSize, false));
}

BlockResult<void> FileBlockReader::read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const {
  if (buffer.empty()) return {};
  if (!host::range_fits<std::uint64_t>(offset, buffer.size(), size_))
    return std::unexpected(BlockError::out_of_bounds(offset, buffer.size(), size_));

  const std::uint64_t unit = std::max<std::uint64_t>(sector_size_, kDefaultSectorSize);
  if (!is_device_ || (offset % unit == 0 && buffer.size() % unit == 0)) return read_loop(offset, buffer);

  // Device nodes refuse unaligned reads: read the covering sectors and copy the
  // requested part out of them. offset + size fits below size_, so rounding up
  // to a sector cannot overflow before it is lowered to size_.
  const std::uint64_t aligned_start = offset - offset % unit;
  const std::uint64_t end = offset + buffer.size();
  const std::uint64_t aligned_end = std::min(size_, end % unit == 0 ? end : end + (unit - end % unit));
  std::vector<std::byte> bounce(aligned_end - aligned_start);
  if (auto read = read_loop(aligned_start, bounce); !read) return read;
  std::copy_n(bounce.begin() + static_cast<std::ptrdiff_t>(offset - aligned_start), buffer.size(), buffer.begin());
  return {};
}

BlockResult<void> FileBlockReader::read_loop(std::uint64_t offset, std::span<std::byte> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::size_t want = std::min(buffer.size() - done, kMaxSingleRead);
    const ssize_t got = ::pread(fd_.get(), buffer.data() + done, want, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(BlockError::io(errno));
    }
    if (got == 0) return std::unexpected(BlockError::out_of_bounds(offset + done, buffer.size() - done, size_));
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace vandrel::block
