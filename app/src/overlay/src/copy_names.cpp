/*
 * Builds the names a copy can take: `numbered_copy_name` puts " copy" or " copy N" before the
 * extension, `first_free_copy_name` asks the caller's predicate about numbers 1 through
 * `kLastCopyNumber` in order, and `last_resort_copy_name` is what is left once all of them are
 * taken.
 */
#include "vandrel/app/overlay/copy_names.h"

#include <fmt/format.h>

namespace vandrel::app {

std::string numbered_copy_name(std::string_view name, int number) {
  const std::size_t dot = name.rfind('.');
  // A dot at index 0 is no extension; a trailing dot is one, empty: "a." gives stem "a", extension
  // "", so "a copy.".
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::string suffix = number == 1 ? std::string(" copy") : fmt::format(" copy {}", number);
  if (!has_extension) return fmt::format("{}{}", stem, suffix);
  return fmt::format("{}{}.{}", stem, suffix, name.substr(dot + 1));
}

std::optional<std::string> first_free_copy_name(std::string_view name,
                                                const std::function<bool(const std::string&)>& taken) {
  // Stops at the first free name, so `taken` runs at most 999 times.
  for (int number = 1; number <= kLastCopyNumber; ++number) {
    std::string candidate = numbered_copy_name(name, number);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string last_resort_copy_name(std::string_view name) { return fmt::format("{}.copy", name); }

}  // namespace vandrel::app
