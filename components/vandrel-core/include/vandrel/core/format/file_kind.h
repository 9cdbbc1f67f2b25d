#pragma once

#include <cstdint>
#include <string_view>

namespace vandrel::core {

// In this order: listings sort directories first by it.
enum class FileKind : std::uint8_t { directory, file, symlink, other };

// From the type bits of an inode's mode.
[[nodiscard]] FileKind file_kind_from_mode(std::uint16_t mode);

// "directory", "file", "symlink" or "other".
[[nodiscard]] std::string_view file_kind_text(FileKind kind);

}  // namespace vandrel::core
