#pragma once

#include <string_view>

namespace vandrel::app {

// Everything the view may show lives under this origin.
inline constexpr std::string_view kPageOrigin = "vandrel://localhost/";
inline constexpr std::string_view kStartPage = "vandrel://localhost/index.html";
inline constexpr std::string_view kPageScheme = "vandrel";

// True for a URI of the application's own page and files. A plain prefix
// test on purpose: anything that does not spell the origin exactly (another
// host, user info, a port, another scheme) is not ours.
[[nodiscard]] bool is_own_page(std::string_view uri);

}  // namespace vandrel::app
