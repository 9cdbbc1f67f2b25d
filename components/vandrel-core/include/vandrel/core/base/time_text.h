#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vandrel::core {

// RFC 3339 text in UTC of a time in nanoseconds since 1970, with "+00:00" and
// a fraction of 3, 6 or 9 digits only when it is not zero; nothing for 0.
[[nodiscard]] std::optional<std::string> ns_to_iso(std::uint64_t nanoseconds);

// The same text for a host file time: written for the epoch itself and every
// later time up to the end of year 9999; nothing for a time before the epoch,
// nanoseconds outside 0..999,999,999, or a year that takes five digits.
[[nodiscard]] std::optional<std::string> unix_time_to_iso(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace vandrel::core
