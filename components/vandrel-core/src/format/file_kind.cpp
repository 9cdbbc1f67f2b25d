/*
 * Maps a POSIX mode's file-type bits to FileKind and renders kinds and modes as text, the mode in
 * the ten-character ls style.
 */
#include "vandrel/core/format/file_kind.h"

#include <array>

namespace vandrel::core {
namespace {

constexpr std::uint16_t kTypeMask = 0xf000;
constexpr std::uint16_t kTypeDirectory = 0x4000;
constexpr std::uint16_t kTypeFile = 0x8000;
constexpr std::uint16_t kTypeSymlink = 0xa000;

}  // namespace

// Only directory, regular file and symlink are told apart; every other type, including zero,
// becomes other.
FileKind file_kind_from_mode(std::uint16_t mode) {
  switch (mode & kTypeMask) {
    case kTypeDirectory:
      return FileKind::directory;
    case kTypeFile:
      return FileKind::file;
    case kTypeSymlink:
      return FileKind::symlink;
    default:
      return FileKind::other;
  }
}

std::string_view file_kind_text(FileKind kind) {
  switch (kind) {
    case FileKind::directory:
      return "directory";
    case FileKind::file:
      return "file";
    case FileKind::symlink:
      return "symlink";
    case FileKind::other:
      return "other";
  }
  // Reached only for a value outside the enum's four members.
  return "other";
}

std::string format_posix_mode(std::uint16_t mode, FileKind kind) {
  // Starts as all dashes, so any permission bit left clear shows as '-'.
  std::string text(10, '-');
  switch (kind) {
    case FileKind::directory:
      text[0] = 'd';
      break;
    case FileKind::file:
      text[0] = '-';
      break;
    case FileKind::symlink:
      text[0] = 'l';
      break;
    case FileKind::other:
      text[0] = '?';
      break;
  }
  static constexpr std::array<char, 3> kLetters{'r', 'w', 'x'};
  for (std::size_t bit = 0; bit < 9; ++bit) {
    // Bit 0 tests 0400 and each step shifts one bit lower, so the letters cycle r, w, x over
    // owner, group and others. For example, 0755 gives rwxr-xr-x; the bits above 0777 are not
    // shown.
    if ((mode & (0400u >> bit)) != 0) text[1 + bit] = kLetters[bit % 3];
  }
  return text;
}

}  // namespace vandrel::core
