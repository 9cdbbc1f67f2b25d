#include "vandrel/core/volume/entries.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "vandrel/core/base/unicode.h"
#include "vandrel/core/codec/decmpfs.h"
#include "vandrel/host/utf8.h"

namespace vandrel::core {

std::string_view compression_label(std::uint32_t type) {
  switch (type) {
    case kDecmpfsZlibInline:
      return "Zlib (inline)";
    case kDecmpfsZlibFork:
      return "Zlib (ResourceFork)";
    case kDecmpfsLzvnInline:
      return "LZVN (inline)";
    case kDecmpfsLzvnFork:
      return "LZVN (ResourceFork)";
    case kDecmpfsRawInline:
      return "Raw (inline)";
    case kDecmpfsLzfseInline:
      return "LZFSE (inline)";
    case kDecmpfsLzfseFork:
      return "LZFSE (ResourceFork)";
    default:
      return "APFS Compressed";
  }
}

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// How the lower-case forms of two names compare, read in place while both
// are ASCII; nothing when a byte outside ASCII comes first in the part they
// share (lower case there needs the Unicode tables). Lower-casing keeps each
// ASCII byte in its place, so the first difference or the shorter name
// decides just as it would between the whole lower-case forms.
std::optional<bool> ascii_lower_less(std::string_view a, std::string_view b) {
  const std::size_t shared = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < shared; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 0x80 || y >= 0x80) return std::nullopt;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// What most comparisons of a listing's order need, kept together so that the
// sort reads one small array rather than the entries: whether the entry is a
// folder, and the lower case of its name's first eight bytes as one number
// (zeros past the name's end) when those bytes are ASCII. Two names whose
// such heads differ are ordered by them; the rest are compared whole.
struct SortKey {
  std::uint64_t head = 0;
  std::size_t index = 0;
  bool directory = false;
  bool ascii_head = false;
};

SortKey sort_key(const FileEntry& entry, std::size_t index) {
  SortKey key{.head = 0, .index = index, .directory = entry.kind == FileKind::directory, .ascii_head = true};
  for (std::size_t i = 0; i < sizeof key.head; ++i) {
    auto byte = i < entry.name.size() ? static_cast<unsigned char>(entry.name[i]) : 0;
    if (byte >= 0x80) {
      key.ascii_head = false;
      break;
    }
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
    key.head = key.head << 8 | byte;
  }
  return key;
}

}  // namespace

void sort_listing(std::vector<FileEntry>& entries) {
  // An order of indices is sorted and the entries then moved into place
  // within the same vector: no sort key or second entry is kept per entry.
  // Only names outside ASCII have their lower-case form made, once.
  std::vector<std::pair<std::size_t, std::string>> lowered;  // by index
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!is_ascii(entries[i].name)) lowered.emplace_back(i, unicode_lower(entries[i].name));
  // An ASCII name's lower case is made in `scratch`, whose room is reused.
  std::string scratch_a;
  std::string scratch_b;
  const auto lower_of = [&](std::size_t index, std::string& scratch) -> std::string_view {
    const auto found = std::lower_bound(lowered.begin(), lowered.end(), index,
                                        [](const auto& item, std::size_t wanted) { return item.first < wanted; });
    if (found != lowered.end() && found->first == index) return found->second;
    scratch = entries[index].name;
    for (char& c : scratch)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scratch;
  };
  std::vector<SortKey> keys(entries.size());
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = sort_key(entries[i], i);
  std::stable_sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.directory != b.directory) return a.directory;
    if (a.ascii_head && b.ascii_head && a.head != b.head) return a.head < b.head;
    const std::string_view a_name = entries[a.index].name;
    const std::string_view b_name = entries[b.index].name;
    if (const auto less = ascii_lower_less(a_name, b_name)) return *less;
    // Compared as unsigned bytes, as std::string_view compares.
    return lower_of(a.index, scratch_a) < lower_of(b.index, scratch_b);
  });
  lowered = {};
  std::vector<std::size_t> source(keys.size());
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = keys[i].index;
  keys = {};
  // Place k takes the entry from source[k]: follow each cycle once.
  constexpr std::size_t kPlaced = static_cast<std::size_t>(-1);
  for (std::size_t start = 0; start < source.size(); ++start) {
    if (source[start] == kPlaced) continue;
    FileEntry held = std::move(entries[start]);
    std::size_t place = start;
    while (source[place] != start) {
      const std::size_t from = source[place];
      entries[place] = std::move(entries[from]);
      source[place] = kPlaced;
      place = from;
    }
    entries[place] = std::move(held);
    source[place] = kPlaced;
  }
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
  for (const char c : value.substr(0, kXattrPreviewHexBytes))
    hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return hex;
}

}  // namespace vandrel::core
