#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel::app {

// Numbered copies end here; past it only the last-resort name is left.
inline constexpr int kLastCopyNumber = 999;

// The name of the `number`-th copy of `name`: " copy" (1) or " copy N" goes
// before the extension, which starts at the last "." unless that "." opens
// the name: photo.jpg gives "photo copy.jpg", then "photo copy 2.jpg"; .env
// gives ".env copy".
[[nodiscard]] std::string numbered_copy_name(std::string_view name, int number);

// The first numbered copy name of `name` (1 to kLastCopyNumber) that
// `taken` says is free; nothing when all are taken.
[[nodiscard]] std::optional<std::string> first_free_copy_name(std::string_view name,
                                                              const std::function<bool(const std::string&)>& taken);

// The name tried when every numbered copy is taken: "{name}.copy".
[[nodiscard]] std::string last_resort_copy_name(std::string_view name);

}  // namespace vandrel::app
