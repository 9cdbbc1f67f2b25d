#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace vandrel::block {

enum class BlockErrorKind {
  io,
  permission_denied,
  out_of_bounds,
  invalid_format,
  unsupported_compression,
  no_apfs_found,
};

// The block layer's only error. Its display text (`message`) reaches the user
// unchanged; `diagnostic` names the variant and its fields for tests and
// debugging only.
struct BlockError {
  BlockErrorKind kind = BlockErrorKind::io;
  int os_errno = 0;          // io
  std::string path;          // permission_denied
  std::string hint;          // permission_denied
  std::uint64_t offset = 0;  // out_of_bounds
  std::uint64_t len = 0;     // out_of_bounds
  std::uint64_t size = 0;    // out_of_bounds
  std::string text;          // invalid_format, unsupported_compression

  [[nodiscard]] static BlockError io(int error_number);
  [[nodiscard]] static BlockError permission_denied(std::string path, std::string hint);
  [[nodiscard]] static BlockError out_of_bounds(std::uint64_t offset, std::uint64_t len, std::uint64_t size);
  [[nodiscard]] static BlockError invalid_format(std::string text);
  [[nodiscard]] static BlockError unsupported_compression(std::string text);
  [[nodiscard]] static BlockError no_apfs_found();

  [[nodiscard]] std::string message() const;
  [[nodiscard]] std::string diagnostic() const;

  friend bool operator==(const BlockError&, const BlockError&) = default;
};

template <typename T>
using BlockResult = std::expected<T, BlockError>;

}  // namespace vandrel::block
