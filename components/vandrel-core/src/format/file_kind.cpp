#include "vandrel/core/format/file_kind.h"

namespace vandrel::core {
namespace {

constexpr std::uint16_t kTypeMask = 0xf000;
constexpr std::uint16_t kTypeDirectory = 0x4000;
constexpr std::uint16_t kTypeFile = 0x8000;
constexpr std::uint16_t kTypeSymlink = 0xa000;

}  // namespace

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
  return "other";
}

}  // namespace vandrel::core
