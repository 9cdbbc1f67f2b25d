#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "vandrel/host/unique_fd.h"

namespace vandrel::image_writer {

// A raw image read front to back.
class RawInput {
 public:
  [[nodiscard]] static std::expected<RawInput, std::string> open(const std::filesystem::path& path);
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // Fills `buffer` from the current position; the image's end gives fewer.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<std::byte> buffer);

 private:
  RawInput(host::UniqueFd fd, std::uint64_t size, std::filesystem::path path)
      : fd_(std::move(fd)), size_(size), path_(std::move(path)) {}
  host::UniqueFd fd_;
  std::uint64_t size_;
  std::filesystem::path path_;
};

// A new file written front to back (replacing an existing one).
class OutputFile {
 public:
  [[nodiscard]] static std::expected<OutputFile, std::string> create(const std::filesystem::path& path);
  [[nodiscard]] std::expected<void, std::string> write(std::span<const std::byte> bytes);
  [[nodiscard]] std::expected<void, std::string> close();
  [[nodiscard]] std::uint64_t position() const { return position_; }

 private:
  OutputFile(host::UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  host::UniqueFd fd_;
  std::filesystem::path path_;
  std::uint64_t position_ = 0;
};

[[nodiscard]] bool all_zero(std::span<const std::byte> bytes);

}  // namespace vandrel::image_writer
