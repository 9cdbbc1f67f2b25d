#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace vandrel::testing {

// A small tmpfs mounted on a fresh folder for the life of the object, so that
// a test can run a file system out of space or make it read-only. Only root
// (with the right to mount) gets one; `create` gives nothing otherwise.
class ScratchMount {
 public:
  [[nodiscard]] static std::unique_ptr<ScratchMount> create(std::uint64_t size_bytes, bool read_only = false);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchMount(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace vandrel::testing
