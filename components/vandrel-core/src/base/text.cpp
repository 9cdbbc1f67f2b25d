#include "vandrel/core/base/text.h"

#include <algorithm>

#include "vandrel/host/utf8.h"

namespace vandrel::core {

std::string read_c_string(host::Bytes bytes, std::size_t max_length) {
  const std::string_view limited = host::as_chars(bytes.first(std::min(max_length, bytes.size())));
  const std::string_view text = limited.substr(0, std::min(limited.find('\0'), limited.size()));
  // Stored names are nearly always plain ASCII, or else valid UTF-8: both
  // are taken as they stand, and only the rest is repaired.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || host::well_formed_utf8_prefix(text).length == text.size()) return std::string(text);
  return host::to_valid_utf8(text);
}

}  // namespace vandrel::core
