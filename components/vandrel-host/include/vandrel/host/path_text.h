#pragma once

#include <string_view>

namespace vandrel::host {

// The text after a path's last '/': the whole path when it has none, "" when
// it ends in '/'. Host and volume paths alike; nothing is trimmed or checked.
[[nodiscard]] constexpr std::string_view last_path_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace vandrel::host
