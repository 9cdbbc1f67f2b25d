#include "vandrel/core/base/text.h"

#include <algorithm>
#include <array>

namespace vandrel::core {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// Length of the valid UTF-8 sequence at `at`, or 0 plus the length of the
// maximal prefix of a sequence that is to be replaced as one unit.
struct Sequence {
  std::size_t valid;
  std::size_t invalid;
};

Sequence next_sequence(host::Bytes bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return std::to_integer<unsigned>(bytes[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return {1, 0};
  std::size_t need = 0;
  unsigned low = 0x80;
  unsigned high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 2;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 3;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return {0, 1};
  }
  // The second byte has the lead's own range; later ones 0x80..0xbf.
  for (std::size_t i = 1; i <= need; ++i) {
    if (at + i >= bytes.size()) return {0, i};
    const unsigned next = byte(at + i);
    const unsigned lo = i == 1 ? low : 0x80;
    const unsigned hi = i == 1 ? high : 0xbf;
    if (next < lo || next > hi) return {0, i};
  }
  return {need + 1, 0};
}

}  // namespace

std::string utf8_lossy(host::Bytes bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Sequence sequence = next_sequence(bytes, at);
    if (sequence.valid > 0) {
      out.append(host::as_chars(bytes.subspan(at, sequence.valid)));
      at += sequence.valid;
    } else {
      out.append(kReplacement);
      at += sequence.invalid;
    }
  }
  return out;
}

std::string read_c_string(host::Bytes bytes, std::size_t max_length) {
  const host::Bytes limited = bytes.first(std::min(max_length, bytes.size()));
  const auto zero = std::find(limited.begin(), limited.end(), std::byte{0});
  return utf8_lossy(limited.first(static_cast<std::size_t>(zero - limited.begin())));
}

std::string format_posix_mode(std::uint16_t mode, FileKind kind) {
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
    if ((mode & (0400u >> bit)) != 0) text[1 + bit] = kLetters[bit % 3];
  }
  return text;
}

}  // namespace vandrel::core
