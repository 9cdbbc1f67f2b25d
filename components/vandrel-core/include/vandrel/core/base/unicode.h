#pragma once

#include <string>
#include <string_view>

namespace vandrel::core {

// The full Unicode lower-case mapping of UTF-8 text, character by character
// (no case folding), the same in every locale. Invalid sequences become
// U+FFFD first.
[[nodiscard]] std::string unicode_lower(std::string_view text);

// The code points of UTF-8 text after canonical decomposition (NFD), case
// folded first when `fold_case` is set: the form directory-name hashes are
// taken over. Invalid sequences become U+FFFD; nothing when ICU fails.
[[nodiscard]] std::u32string decomposed_code_points(std::string_view text, bool fold_case);

// Whether two names are the same on a case-insensitive volume: equal ignoring
// ASCII case at the same length, or equal after unicode_lower.
[[nodiscard]] bool names_match_ignoring_case(std::string_view a, std::string_view b);

}  // namespace vandrel::core
