#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>

#include "vandrel/block/block_error.h"

namespace vandrel::core {

enum class ApfsErrorKind {
  block,
  io,
  invalid_structure,
  checksum_mismatch,
  object_not_found,
  volume_not_found,
  path_not_found,
  not_a_directory,
  not_a_file,
  volume_locked,
  decryption_failed,
  unsupported_compression,
  unsafe_path,
  cancelled,
};

// The engine's only error. `message` is the display text that reaches the user
// unchanged; `diagnostic` names the variant and its fields and is never shown.
struct ApfsError {
  ApfsErrorKind kind = ApfsErrorKind::invalid_structure;
  block::BlockError block_error;       // block
  int os_errno = 0;                    // io
  std::string text;                    // invalid_structure, *_not_found texts, not_a_*, unsafe_path, io (optional)
  std::uint64_t block = 0;             // checksum_mismatch
  std::uint64_t expected = 0;          // checksum_mismatch: computed over the block
  std::uint64_t actual = 0;            // checksum_mismatch: stored in the block
  std::uint64_t oid = 0;               // object_not_found
  std::uint64_t xid = 0;               // object_not_found
  std::uint32_t compression_type = 0;  // unsupported_compression

  // Every read error of the block layer becomes the block variant, so
  // VANDREL_TRY crosses from block results into engine results.
  ApfsError() = default;
  ApfsError(block::BlockError error);  // NOLINT(google-explicit-constructor)

  [[nodiscard]] static ApfsError io(int error_number);
  // A host error with its own description (a refused host path, say) in place
  // of the operating system's text.
  [[nodiscard]] static ApfsError io(int error_number, std::string text);
  [[nodiscard]] static ApfsError invalid_structure(std::string text);
  [[nodiscard]] static ApfsError checksum_mismatch(std::uint64_t block, std::uint64_t expected, std::uint64_t actual);
  [[nodiscard]] static ApfsError object_not_found(std::uint64_t oid, std::uint64_t xid);
  [[nodiscard]] static ApfsError volume_not_found(std::string text);
  [[nodiscard]] static ApfsError path_not_found(std::string path);
  [[nodiscard]] static ApfsError not_a_directory(std::string path);
  [[nodiscard]] static ApfsError not_a_file(std::string path);
  [[nodiscard]] static ApfsError volume_locked();
  [[nodiscard]] static ApfsError decryption_failed();
  [[nodiscard]] static ApfsError unsupported_compression(std::uint32_t type);
  [[nodiscard]] static ApfsError unsafe_path(std::string path);
  [[nodiscard]] static ApfsError cancelled();

  [[nodiscard]] std::string message() const;
  [[nodiscard]] std::string diagnostic() const;

  friend bool operator==(const ApfsError&, const ApfsError&) = default;
};

template <typename T>
using ApfsResult = std::expected<T, ApfsError>;

// std::unexpected holding an InvalidStructure error with a formatted text.
template <typename... Args>
[[nodiscard]] std::unexpected<ApfsError> corrupt(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(ApfsError::invalid_structure(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace vandrel::core
