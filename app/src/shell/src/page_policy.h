#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vandrel::app {

// The page's Content-Security-Policy before a load adds its nonce.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self' ipc:";

// The placeholder that the page's inline style element carries as its nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__VANDREL_STYLE_NONCE__";

// 16 bytes from the system's random source, Base64; a fresh one per load.
[[nodiscard]] std::expected<std::string, std::string> make_nonce();

// The policy whose style-src also allows the inline style that carries `nonce`.
[[nodiscard]] std::string policy_with_style_nonce(std::string_view nonce);

// The page with every nonce placeholder replaced by `nonce`.
[[nodiscard]] std::string page_with_nonce(std::string_view page, std::string_view nonce);

}  // namespace vandrel::app
