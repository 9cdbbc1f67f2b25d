/*
 * Turns a fixed-size byte field into text: it stops at the first NUL or at max_length bytes, then
 * makes the result valid UTF-8.
 */
#include "vandrel/core/base/text.h"

#include <algorithm>

#include "vandrel/host/utf8.h"

namespace vandrel::core {

std::string read_c_string(host::Bytes bytes, std::size_t max_length) {
  const std::string_view limited = host::as_chars(bytes.first(std::min(max_length, bytes.size())));
  return host::to_valid_utf8(limited.substr(0, std::min(limited.find('\0'), limited.size())));
}

}  // namespace vandrel::core
