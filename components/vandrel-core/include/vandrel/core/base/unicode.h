#pragma once

#include <string>
#include <string_view>

namespace vandrel::core {

// The full Unicode lower-case mapping of UTF-8 text, character by character
// (no case folding), the same in every locale. Invalid sequences become
// U+FFFD first.
[[nodiscard]] std::string unicode_lower(std::string_view text);

// The text without leading and trailing Unicode White_Space characters.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Whether two names are the same on a case-insensitive volume: equal ignoring
// ASCII case at the same length, or equal after unicode_lower.
[[nodiscard]] bool names_match_ignoring_case(std::string_view a, std::string_view b);

}  // namespace vandrel::core
