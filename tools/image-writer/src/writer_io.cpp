/*
 * Provides the file access both writers share. RawInput opens a regular file, takes its size once
 * from fstat, and fills buffers with reads that retry on EINTR and stop early only at end of file.
 * OutputFile creates or truncates a file, writes whole spans and counts the bytes written; the
 * UDIF writer uses that count as its chunk offsets and as the data fork length. all_zero tells
 * both writers which chunks or bands hold only zeros.
 */
#include "writer_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "vandrel/host/os_error.h"

namespace vandrel::image_writer {

// The descriptor is owned before fstat, so it is closed on the error return; directories and
// devices are refused, and the size is fixed at open.
std::expected<RawInput, std::string> RawInput::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), host::os_error_text(errno)));
  host::UniqueFd owned(fd);
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  return RawInput(std::move(owned), static_cast<std::uint64_t>(info.st_size), path);
}

// Returns less than the buffer size only at end of file, and 0 if already there; the writers rely
// on this to detect the short last chunk or band.
std::expected<std::size_t, std::string> RawInput::read(std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::read(fd_.get(), buffer.data() + done, buffer.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(fmt::format("cannot read {}: {}", path_.string(), host::os_error_text(errno)));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::expected<OutputFile, std::string> OutputFile::create(const std::filesystem::path& path) {
  // Opening truncates an existing file, and a new file gets mode 0644.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", path.string(), host::os_error_text(errno)));
  return OutputFile(host::UniqueFd(fd), path);
}

std::expected<void, std::string> OutputFile::write(std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that returns 0 is treated as an error too, so the loop cannot spin forever.
    if (wrote <= 0)
      return std::unexpected(fmt::format("cannot write {}: {}", path_.string(), host::os_error_text(errno)));
    done += static_cast<std::size_t>(wrote);
  }
  // position_ counts only bytes written through this object; after the truncating create, that
  // equals the file offset.
  position_ += bytes.size();
  return {};
}

std::expected<void, std::string> OutputFile::close() {
  fd_.reset();
  return {};
}

// An empty span counts as all zeros.
bool all_zero(std::span<const std::byte> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

}  // namespace vandrel::image_writer
