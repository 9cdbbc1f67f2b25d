#pragma once

#include <filesystem>
#include <memory>

#include "vandrel/block/block_reader.h"
#include "vandrel/host/unique_fd.h"

namespace vandrel::block {

// A regular file (a raw image) or a device node, read with positional reads.
// Device nodes are read in whole sectors through a bounce buffer when a request
// is not aligned.
class FileBlockReader final : public BlockReader {
 public:
  // The hint of a refused open, shown after the path.
  static constexpr std::string_view kPermissionHint =
      "On macOS, reading raw /dev/disk* devices requires Full Disk Access or elevated privileges (sudo). Disk images "
      "(.img/.dmg) can be opened without elevated privileges.";

  // Opens read-only. A refused permission is PermissionDenied, every other
  // failure Io; the size falls back quietly when a query fails.
  [[nodiscard]] static BlockResult<std::shared_ptr<FileBlockReader>> open(const std::filesystem::path& path);

  // A reader over a descriptor the caller opened and has already checked (with
  // fstat on that descriptor) to be a regular file of `size` bytes.
  [[nodiscard]] static std::shared_ptr<FileBlockReader> from_regular_file(host::UniqueFd fd, std::uint64_t size);

  [[nodiscard]] std::uint64_t size() const override { return size_; }
  [[nodiscard]] std::uint32_t sector_size() const override { return sector_size_; }
  [[nodiscard]] BlockResult<void> read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const override;
  [[nodiscard]] std::string_view source_kind() const override { return is_device_ ? "block-device" : "raw"; }

  [[nodiscard]] bool is_device() const { return is_device_; }

 private:
  FileBlockReader(host::UniqueFd fd, std::uint64_t size, std::uint32_t sector_size, bool is_device)
      : fd_(std::move(fd)), size_(size), sector_size_(sector_size), is_device_(is_device) {}

  [[nodiscard]] BlockResult<void> read_loop(std::uint64_t offset, std::span<std::byte> buffer) const;

  host::UniqueFd fd_;
  std::uint64_t size_;
  std::uint32_t sector_size_;
  bool is_device_;
};

}  // namespace vandrel::block
