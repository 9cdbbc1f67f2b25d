#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vandrel/block/plist.h"

namespace vandrel::block::plist_internal {

// Appends a code point as UTF-8; surrogates and values beyond U+10FFFF become
// U+FFFD.
void append_utf8(std::string& out, std::uint32_t code_point);

// Decimal (with an optional sign) or 0x-prefixed hexadecimal, exactly, from
// INT64_MIN to UINT64_MAX; nothing for anything else.
[[nodiscard]] std::optional<PlistInteger> parse_integer_text(std::string_view text);

// A real as written by the XML and text forms ("1.5", "-2e3", "inf", "nan").
[[nodiscard]] std::optional<double> parse_real_text(std::string_view text);

// An ISO 8601 UTC time "YYYY-MM-DDTHH:MM:SSZ" (seconds and fraction optional
// as the writers leave them out), as seconds since 2001.
[[nodiscard]] std::optional<PlistDate> parse_date_text(std::string_view text);

}  // namespace vandrel::block::plist_internal
