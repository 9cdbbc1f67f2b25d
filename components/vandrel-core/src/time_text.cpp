/*
 * Formats a nanosecond count since the Unix epoch as an ISO 8601 timestamp in UTC.
 */
#include "vandrel/core/time_text.h"

#include <fmt/format.h>

#include <chrono>

namespace vandrel::core {

std::optional<std::string> ns_to_iso(std::uint64_t nanoseconds) {
  // Zero is treated as no time at all rather than as the epoch.
  if (nanoseconds == 0) return std::nullopt;
  constexpr std::uint64_t kPerSecond = 1'000'000'000;
  constexpr std::uint64_t kPerDay = 86'400;
  const std::uint64_t seconds = nanoseconds / kPerSecond;
  const std::uint64_t fraction = nanoseconds % kPerSecond;
  // Splits the time into days and seconds of the day; for example, 90,061 s gives day 1
  // (1970-01-02) at 01:01:01.
  const std::uint64_t seconds_of_day = seconds % kPerDay;
  // At most 2^64 ns, about 213,500 days: well inside what sys_days holds.
  const std::chrono::sys_days day{std::chrono::days{static_cast<std::int64_t>(seconds / kPerDay)}};
  const std::chrono::year_month_day date{day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 seconds_of_day / 3600, seconds_of_day / 60 % 60, seconds_of_day % 60);
  // The fraction uses the shortest of 3, 6 or 9 digits that loses nothing: 500,000,000 ns prints
  // .500 and 1,500,000 ns prints .001500.
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0) {
      text += fmt::format(".{:03}", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
      text += fmt::format(".{:06}", fraction / 1'000);
    } else {
      text += fmt::format(".{:09}", fraction);
    }
  }
  text += "+00:00";
  return text;
}

}  // namespace vandrel::core
