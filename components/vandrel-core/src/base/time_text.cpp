/*
 * Formats times as ISO 8601 UTC text with an explicit +00:00 offset and a fraction trimmed to 0,
 * 3, 6 or 9 digits. IsoTime holds whole seconds since 1970 and nanoseconds. from_ns and from_unix
 * build it and return a default IsoTime for zero or out-of-range input. text_size gives the exact
 * length that write puts into a caller's buffer, and text wraps write in a string. For example,
 * 90061 seconds and 500000000 ns give 1970-01-02T01:01:01.500+00:00.
 */
#include "vandrel/core/base/time_text.h"

#include <chrono>

namespace vandrel::core {
namespace {

// Writes `value` as exactly `width` decimal digits and returns the end.
// Listings write three times per entry, so this avoids a general formatter.
char* put_digits(char* out, std::uint64_t value, int width) {
  // Digits are written right to left, so short values get leading zeros: 7 with width 2 becomes
  // 07.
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
// "YYYY-MM-DDTHH:MM:SS" and "+00:00".
constexpr std::size_t kWholeSecondsSize = 19 + 6;

// The digits of a fraction: 3, 6 or 9, none for zero.
int fraction_digits(std::uint32_t fraction) {
  // Trailing zero groups are dropped: 1500000 ns is not a whole millisecond but is a whole
  // microsecond, so it gives 6 digits, written as .001500.
  if (fraction == 0) return 0;
  if (fraction % 1'000'000 == 0) return 3;
  if (fraction % 1'000 == 0) return 6;
  return 9;
}

}  // namespace

IsoTime IsoTime::from_ns(std::uint64_t nanoseconds) {
  // At most 2^64 ns, about the year 2554.
  IsoTime time;
  // A zero count of nanoseconds gives no time at all.
  if (nanoseconds == 0) return time;
  time.seconds_ = nanoseconds / kPerSecond;
  time.nanos_ = static_cast<std::uint32_t>(nanoseconds % kPerSecond);
  return time;
}

IsoTime IsoTime::from_unix(std::int64_t seconds, std::int64_t nanoseconds) {
  IsoTime time;
  // Refuses negative values, a nanosecond field of a whole second or more, and times whose year
  // needs five digits, because write always puts exactly four year digits.
  if (seconds < 0 || nanoseconds < 0 || static_cast<std::uint64_t>(nanoseconds) >= kPerSecond ||
      static_cast<std::uint64_t>(seconds) >= kFirstFiveDigitYear)
    return time;
  time.seconds_ = static_cast<std::uint64_t>(seconds);
  time.nanos_ = static_cast<std::uint32_t>(nanoseconds);
  return time;
}

std::size_t IsoTime::text_size() const {
  if (!has_value()) return 0;
  const int digits = fraction_digits(nanos_);
  // For example, 3 fraction digits give 25 + 1 + 3 = 29 characters.
  return kWholeSecondsSize + (digits == 0 ? 0 : 1 + static_cast<std::size_t>(digits));
}

std::size_t IsoTime::write(char* out) const {
  if (!has_value()) return 0;
  // The day count since 1970 becomes a calendar date through chrono's civil calendar; the rest of
  // the seconds give the time of day.
  const std::uint64_t seconds_of_day = seconds_ % kPerDay;
  const std::chrono::sys_days day{std::chrono::days{static_cast<std::int64_t>(seconds_ / kPerDay)}};
  const std::chrono::year_month_day date{day};
  char* at = out;
  at = put_digits(at, static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(date.month()), 2);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(date.day()), 2);
  *at++ = 'T';
  at = put_digits(at, seconds_of_day / 3600, 2);
  *at++ = ':';
  at = put_digits(at, seconds_of_day / 60 % 60, 2);
  *at++ = ':';
  at = put_digits(at, seconds_of_day % 60, 2);
  switch (fraction_digits(nanos_)) {
    case 3:
      *at++ = '.';
      at = put_digits(at, nanos_ / 1'000'000, 3);
      break;
    case 6:
      *at++ = '.';
      at = put_digits(at, nanos_ / 1'000, 6);
      break;
    case 9:
      *at++ = '.';
      at = put_digits(at, nanos_, 9);
      break;
    default:
      break;
  }
  for (const char c : {'+', '0', '0', ':', '0', '0'}) *at++ = c;
  return static_cast<std::size_t>(at - out);
}

std::optional<std::string> IsoTime::text() const {
  if (!has_value()) return std::nullopt;
  // kMaxTextSize has to cover the longest form, a nine-digit fraction, which is 35 characters.
  char text[kMaxTextSize];
  return std::string(text, write(text));
}

std::optional<std::string> ns_to_iso(std::uint64_t nanoseconds) { return IsoTime::from_ns(nanoseconds).text(); }

std::optional<std::string> unix_time_to_iso(std::int64_t seconds, std::int64_t nanoseconds) {
  return IsoTime::from_unix(seconds, nanoseconds).text();
}

}  // namespace vandrel::core
