#include "vandrel/core/volume/entries.h"

#include <fmt/format.h>

#include <algorithm>

#include "vandrel/core/base/unicode.h"
#include "vandrel/core/codec/decmpfs.h"
#include "vandrel/host/utf8.h"

namespace vandrel::core {

std::string_view compression_label(std::uint32_t type) {
  switch (type) {
    case kDecmpfsZlibInline: return "Zlib (inline)";
    case kDecmpfsZlibFork: return "Zlib (ResourceFork)";
    case kDecmpfsLzvnInline: return "LZVN (inline)";
    case kDecmpfsLzvnFork: return "LZVN (ResourceFork)";
    case kDecmpfsRawInline: return "Raw (inline)";
    case kDecmpfsLzfseInline: return "LZFSE (inline)";
    case kDecmpfsLzfseFork: return "LZFSE (ResourceFork)";
    default: return "APFS Compressed";
  }
}

void sort_listing(std::vector<FileEntry>& entries) {
  // Sort small keys and move each entry once at the end: an entry holds a
  // dozen strings, and a sort that moves whole entries pays for each of them.
  struct Key {
    bool is_directory;
    std::string lower;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    keys.push_back(Key{entries[i].kind == FileKind::directory, unicode_lower(entries[i].name), i});
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.is_directory != b.is_directory) return a.is_directory;
    return a.lower < b.lower;  // std::string compares as unsigned bytes
  });
  std::vector<FileEntry> sorted;
  sorted.reserve(entries.size());
  for (const Key& key : keys) sorted.push_back(std::move(entries[key.index]));
  entries = std::move(sorted);
}

std::optional<std::string> xattr_preview_utf8(std::string_view value) {
  const std::string_view head = value.substr(0, kXattrPreviewBytes);
  if (host::to_valid_utf8(head) != head) return std::nullopt;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const auto byte = static_cast<unsigned char>(head[i]);
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f) return std::nullopt;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xc2 && i + 1 < head.size() && static_cast<unsigned char>(head[i + 1]) <= 0x9f) return std::nullopt;
  }
  return std::string(head);
}

std::string xattr_preview_hex(std::string_view value) {
  std::string hex;
  for (const char c : value.substr(0, kXattrPreviewHexBytes)) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return hex;
}

}  // namespace vandrel::core
