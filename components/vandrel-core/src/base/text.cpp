#include "vandrel/core/base/text.h"

#include <algorithm>
#include <array>

#include "vandrel/host/utf8.h"

namespace vandrel::core {

std::string read_c_string(host::Bytes bytes, std::size_t max_length) {
  const host::Bytes limited = bytes.first(std::min(max_length, bytes.size()));
  const auto zero = std::find(limited.begin(), limited.end(), std::byte{0});
  return host::to_valid_utf8(host::as_chars(limited.first(static_cast<std::size_t>(zero - limited.begin()))));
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
