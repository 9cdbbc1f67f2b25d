#pragma once
// How deeply a JSON text nests its arrays and objects, for test programs that
// must judge or refuse a line before a reader with its own limits sees it.
#include <algorithm>
#include <climits>
#include <string_view>

namespace vandrel::testing {

// The deepest nesting of arrays and objects, counted outside strings; stops
// counting once past `limit`.
inline int json_nesting_depth(std::string_view text, int limit = INT_MAX) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace vandrel::testing
