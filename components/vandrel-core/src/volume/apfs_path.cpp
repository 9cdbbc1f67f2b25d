/*
 * Turns text into absolute, slash-separated paths with '.', '..' and empty parts resolved, and
 * joins names onto such paths.
 */
#include "vandrel/core/volume/apfs_path.h"

#include <vector>

#include "vandrel/host/utf8.h"

namespace vandrel::core {

namespace {

std::string join_parts(std::string_view view) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Splits on '/', dropping empty and '.' parts and letting '..' remove the part before it, while
  // '..' at the root is ignored. The loop runs until start passes the size, so a trailing part is
  // kept. For example, "a//b/./../c" gives "/a/c".
  while (start <= view.size()) {
    const std::size_t slash = std::min(view.find('/', start), view.size());
    const std::string_view part = view.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

}  // namespace

// Trims white space and turns backslashes into slashes first; literal_apfs_path does neither, so
// names holding those characters survive.
std::string normalize_apfs_path(std::string_view text) {
  std::string path(host::trim_white_space(text));
  for (char& c : path)
    if (c == '\\') c = '/';
  return join_parts(path);
}

std::string literal_apfs_path(std::string_view text) { return join_parts(text); }

bool is_usable_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The name is appended unchecked; a parent of "/" gives "/name" rather than "//name".
std::string join_apfs_path(std::string_view parent, std::string_view name) {
  std::string path(parent == "/" ? "" : parent);
  path += '/';
  path += name;
  return path;
}

}  // namespace vandrel::core
