#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vandrel::core {

// In this order: listings sort directories first by it.
enum class FileKind : std::uint8_t { directory, file, symlink, other };

// From the type bits of an inode's mode.
[[nodiscard]] FileKind file_kind_from_mode(std::uint16_t mode);

// "directory", "file", "symlink" or "other".
[[nodiscard]] std::string_view file_kind_text(FileKind kind);

// The ten-character permission text: a type character from the kind ('d',
// '-', 'l', '?') and three rwx triplets. Set-id and sticky bits are not shown.
[[nodiscard]] std::string format_posix_mode(std::uint16_t mode, FileKind kind);

}  // namespace vandrel::core
