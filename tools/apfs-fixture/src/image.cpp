#include "image.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vandrel/host/os_error.h"

namespace vandrel::fixture {

std::uint64_t Image::allocate(std::uint64_t count) {
  const std::uint64_t first = next_;
  next_ += count;
  return first;
}

void Image::skip_to(std::uint64_t block) {
  if (block > next_) {
    skipped_.emplace_back(next_, block);
    next_ = block;
  }
}

bool Image::in_use(std::uint64_t block) const {
  if (block >= next_) return false;
  for (const auto& [first, end] : skipped_)
    if (block >= first && block < end) return false;
  return true;
}

std::uint64_t Image::skipped_blocks() const {
  std::uint64_t total = 0;
  for (const auto& [first, end] : skipped_) total += end - first;
  return total;
}

host::MutableBytes Image::block(std::uint64_t number) {
  auto& bytes = blocks_[number];
  if (bytes.empty()) bytes.resize(kBlockSize);
  return bytes;
}

std::expected<void, std::string> write_all_at(int fd, const void* data, std::size_t length,
                                              std::uint64_t offset) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::pwrite(fd, at, length, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(host::os_error_text(errno));
    }
    if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
    at += written;
    length -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

std::expected<void, std::string> Image::write_to(int fd, std::uint64_t base_offset) const {
  for (const auto& [number, bytes] : blocks_) {
    if (number >= block_count_) continue;
    if (auto ok = write_all_at(fd, bytes.data(), bytes.size(), base_offset + number * kBlockSize); !ok) return ok;
  }
  std::vector<char> chunk(1 << 20);
  for (const auto& run : data_) {
    for (std::uint64_t done = 0; done < run.length_bytes; done += chunk.size()) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), run.length_bytes - done));
      run.content->read(run.content_offset + done, chunk.data(), take);
      const bool all_zero = std::all_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take),
                                        [](char c) { return c == 0; });
      if (all_zero) continue;
      if (auto ok = write_all_at(fd, chunk.data(), take, base_offset + run.first_block * kBlockSize + done); !ok)
        return ok;
    }
  }
  if (::ftruncate(fd, static_cast<off_t>(base_offset + size_bytes())) != 0)
    return std::unexpected(host::os_error_text(errno));
  return {};
}

}  // namespace vandrel::fixture
