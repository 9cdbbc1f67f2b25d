#include "vandrel/block/file_reader.h"

#include <fcntl.h>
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

}  // namespace

BlockResult<std::shared_ptr<FileBlockReader>> FileBlockReader::open(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM)
      return std::unexpected(BlockError::permission_denied(path.string(), std::string(kPermissionHint)));
    return std::unexpected(BlockError::io(error));
  }
  host::UniqueFd owned(fd);

  struct stat info {};
  const bool have_stat = ::fstat(fd, &info) == 0;
  const bool is_regular = have_stat && S_ISREG(info.st_mode);
  if (is_regular && info.st_size > 0) {
    return std::shared_ptr<FileBlockReader>(new FileBlockReader(
        std::move(owned), static_cast<std::uint64_t>(info.st_size), kDefaultSectorSize, false));
  }

  const bool is_device = !is_regular;
  if (const auto geometry = host::query_device_geometry(fd); geometry && geometry->byte_size > 0) {
    const std::uint32_t sector = std::has_single_bit(geometry->sector_size) && geometry->sector_size >= kDefaultSectorSize
                                     ? geometry->sector_size
                                     : kDefaultSectorSize;
    return std::shared_ptr<FileBlockReader>(
        new FileBlockReader(std::move(owned), geometry->byte_size, sector, is_device));
  }

  std::uint64_t size = have_stat && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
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
