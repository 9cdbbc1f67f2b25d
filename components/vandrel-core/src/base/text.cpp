#include "vandrel/core/base/text.h"

#include <algorithm>

#include "vandrel/host/utf8.h"

namespace vandrel::core {

std::string read_c_string(host::Bytes bytes, std::size_t max_length) {
  const host::Bytes limited = bytes.first(std::min(max_length, bytes.size()));
  const auto zero = std::find(limited.begin(), limited.end(), std::byte{0});
  return host::to_valid_utf8(host::as_chars(limited.first(static_cast<std::size_t>(zero - limited.begin()))));
}

}  // namespace vandrel::core
