#include "vandrel/core/base/time_text.h"

#include <chrono>

namespace vandrel::core {
namespace {

// Writes `value` as exactly `width` decimal digits at `out`; the position
// after them. Listings format three times per entry, so the text is built in
// place and made a string once.
char* put_digits(char* out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

constexpr std::uint64_t kPerSecond = 1'000'000'000;
constexpr std::uint64_t kPerDay = 86'400;
// 10000-01-01T00:00:00Z: the first time whose year takes five digits.
constexpr std::uint64_t kFirstFiveDigitYear = 253'402'300'800;

// `seconds` is below kFirstFiveDigitYear and `fraction` below kPerSecond.
std::string format_iso(std::uint64_t seconds, std::uint64_t fraction) {
  const std::uint64_t seconds_of_day = seconds % kPerDay;
  const std::chrono::sys_days day{std::chrono::days{static_cast<std::int64_t>(seconds / kPerDay)}};
  const std::chrono::year_month_day date{day};
  // "YYYY-MM-DDTHH:MM:SS.nnnnnnnnn+00:00" at most.
  char text[35];
  char* end = put_digits(text, static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
  *end++ = '-';
  end = put_digits(end, static_cast<unsigned>(date.month()), 2);
  *end++ = '-';
  end = put_digits(end, static_cast<unsigned>(date.day()), 2);
  *end++ = 'T';
  end = put_digits(end, seconds_of_day / 3600, 2);
  *end++ = ':';
  end = put_digits(end, seconds_of_day / 60 % 60, 2);
  *end++ = ':';
  end = put_digits(end, seconds_of_day % 60, 2);
  if (fraction != 0) {
    *end++ = '.';
    if (fraction % 1'000'000 == 0) {
      end = put_digits(end, fraction / 1'000'000, 3);
    } else if (fraction % 1'000 == 0) {
      end = put_digits(end, fraction / 1'000, 6);
    } else {
      end = put_digits(end, fraction, 9);
    }
  }
  for (const char c : {'+', '0', '0', ':', '0', '0'}) *end++ = c;
  return std::string(text, end);
}

}  // namespace

std::optional<std::string> ns_to_iso(std::uint64_t nanoseconds) {
  // At most 2^64 ns, about the year 2554.
  if (nanoseconds == 0) return std::nullopt;
  return format_iso(nanoseconds / kPerSecond, nanoseconds % kPerSecond);
}

std::optional<std::string> unix_time_to_iso(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0 || nanoseconds < 0 || static_cast<std::uint64_t>(nanoseconds) >= kPerSecond ||
      static_cast<std::uint64_t>(seconds) >= kFirstFiveDigitYear)
    return std::nullopt;
  return format_iso(static_cast<std::uint64_t>(seconds), static_cast<std::uint64_t>(nanoseconds));
}

}  // namespace vandrel::core
