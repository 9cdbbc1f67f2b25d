#pragma once

#include <string>
#include <string_view>

namespace vandrel::host {

// The text with every invalid UTF-8 sequence (stray continuation bytes,
// truncated, overlong or surrogate encodings, values past U+10FFFF) replaced
// by U+FFFD, one replacement per maximal invalid subpart.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

}  // namespace vandrel::host
