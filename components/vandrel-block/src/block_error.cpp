/*
 * Builds BlockError values and renders them as text. Each factory starts from a default error and
 * sets the kind plus only the fields that kind uses; all other fields keep their defaults.
 * message() gives a sentence for people. diagnostic() gives a compact form naming the kind and its
 * fields, with strings quoted and escaped by fmt's {:?} debug format.
 */
#include "vandrel/block/block_error.h"

#include <fmt/format.h>

#include <utility>

#include "vandrel/host/os_error.h"

namespace vandrel::block {

BlockError BlockError::io(int error_number) {
  BlockError error;
  error.kind = BlockErrorKind::io;
  error.os_errno = error_number;
  return error;
}

BlockError BlockError::permission_denied(std::string path, std::string hint) {
  BlockError error;
  error.kind = BlockErrorKind::permission_denied;
  error.path = std::move(path);
  error.hint = std::move(hint);
  return error;
}

BlockError BlockError::out_of_bounds(std::uint64_t offset, std::uint64_t len, std::uint64_t size) {
  BlockError error;
  error.kind = BlockErrorKind::out_of_bounds;
  error.offset = offset;
  error.len = len;
  error.size = size;
  return error;
}

BlockError BlockError::invalid_format(std::string text) {
  BlockError error;
  error.kind = BlockErrorKind::invalid_format;
  error.text = std::move(text);
  return error;
}

BlockError BlockError::unsupported_compression(std::string text) {
  BlockError error;
  error.kind = BlockErrorKind::unsupported_compression;
  error.text = std::move(text);
  return error;
}

BlockError BlockError::no_apfs_found() {
  BlockError error;
  error.kind = BlockErrorKind::no_apfs_found;
  return error;
}

std::string BlockError::message() const {
  switch (kind) {
    case BlockErrorKind::io:
      // os_errno is turned into text by host::os_error_text.
      return fmt::format("I/O error: {}", host::os_error_text(os_errno));
    case BlockErrorKind::permission_denied:
      // The hint is appended as its own sentence after the quoted path.
      return fmt::format("Permission denied opening '{}'. {}", path, hint);
    case BlockErrorKind::out_of_bounds:
      return fmt::format("Read out of bounds: offset {} + len {} exceeds media size {}", offset, len, size);
    case BlockErrorKind::invalid_format:
      return fmt::format("Invalid disk image format: {}", text);
    case BlockErrorKind::unsupported_compression:
      return fmt::format("Unsupported compression method in disk image: {}", text);
    case BlockErrorKind::no_apfs_found:
      return "No APFS container or partition found in source";
  }
  // Reached only for a kind value outside the listed enumerators, such as one cast from a raw
  // integer.
  return "unknown block error";
}

std::string BlockError::diagnostic() const {
  switch (kind) {
    case BlockErrorKind::io:
      return fmt::format("Io({})", host::os_error_text(os_errno));
    case BlockErrorKind::permission_denied:
      // Doubled braces print literal braces in fmt, and {:?} wraps each string in quotes with
      // escapes.
      return fmt::format("PermissionDenied {{ path: {:?}, hint: {:?} }}", path, hint);
    case BlockErrorKind::out_of_bounds:
      return fmt::format("OutOfBounds {{ offset: {}, len: {}, size: {} }}", offset, len, size);
    case BlockErrorKind::invalid_format:
      return fmt::format("InvalidFormat({:?})", text);
    case BlockErrorKind::unsupported_compression:
      return fmt::format("UnsupportedCompression({:?})", text);
    case BlockErrorKind::no_apfs_found:
      return "NoApfsFound";
  }
  // Same fallback as message() for an unlisted kind.
  return "Unknown";
}

}  // namespace vandrel::block
