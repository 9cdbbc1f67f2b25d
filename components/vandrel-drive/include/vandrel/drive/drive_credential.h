#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vandrel::drive {

// A random version-4 UUID from the system's entropy source, as 36 lower-case
// characters with hyphens, or as 32 hexadecimal digits without them. The
// error is the system's text when no entropy could be had.
[[nodiscard]] std::expected<std::string, std::string> random_uuid_v4(bool hyphens);

// The SHA-256 digest of the Base64 text of "user:token": what a client's
// Basic credential must hash to. The encoded text is wiped before it is freed.
[[nodiscard]] std::array<std::byte, 32> basic_credential_digest(std::string_view user, std::string_view token);

}  // namespace vandrel::drive
