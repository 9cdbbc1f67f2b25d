/*
 * Gives typed access to parsed property-list values, picks the parser that matches raw bytes, and
 * holds the shared text helpers that turn strings into integers, reals, dates and UTF-8. A
 * dictionary is an ordered list of key/value pairs searched from the front. Each accessor returns
 * nothing when the value holds another type, and the integer ones also when the number falls
 * outside the asked range. The helpers return nothing for any text they do not accept in full.
 */
#include "vandrel/block/plist.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "plist_internal.h"

namespace vandrel::block {

// A linear search that stops at the first match, so when a key was inserted twice only its
// earliest value is ever found.
const PlistValue* PlistDict::find(std::string_view key) const {
  for (const Entry& entry : entries_)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

PlistValue* PlistDict::find(std::string_view key) {
  for (Entry& entry : entries_)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

// Appends without looking for an existing key; the order of insertion is kept and duplicates stay.
void PlistDict::insert(std::string key, PlistValue value) { entries_.emplace_back(std::move(key), std::move(value)); }

// Compares the pair lists in order, so two dictionaries with the same pairs in a different order
// are unequal.
bool operator==(const PlistDict& a, const PlistDict& b) { return a.entries_ == b.entries_; }

std::optional<std::int64_t> PlistInteger::as_signed() const {
  // A non-negative value above INT64_MAX has no int64_t form; a negative one is read back by
  // taking its stored bits as int64_t.
  if (!negative_ && bits_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(bits_);
}

std::optional<std::uint64_t> PlistInteger::as_unsigned() const {
  if (negative_) return std::nullopt;
  return bits_;
}

std::optional<PlistInteger> PlistValue::as_integer() const {
  if (const auto* value = std::get_if<PlistInteger>(&value_)) return *value;
  return std::nullopt;
}

std::optional<std::int64_t> PlistValue::as_int() const {
  if (const auto* value = std::get_if<PlistInteger>(&value_)) return value->as_signed();
  return std::nullopt;
}

std::optional<std::uint64_t> PlistValue::as_uint() const {
  if (const auto* value = std::get_if<PlistInteger>(&value_)) return value->as_unsigned();
  return std::nullopt;
}

std::optional<double> PlistValue::as_real() const {
  if (const auto* value = std::get_if<double>(&value_)) return *value;
  return std::nullopt;
}

std::optional<bool> PlistValue::as_bool() const {
  if (const auto* value = std::get_if<bool>(&value_)) return *value;
  return std::nullopt;
}

std::optional<PlistDate> PlistValue::as_date() const {
  if (const auto* value = std::get_if<PlistDate>(&value_)) return *value;
  return std::nullopt;
}

// The binary form is told by its leading magic alone; the other two are told apart only after a
// UTF-8 byte order mark and leading whitespace are skipped.
std::expected<PlistValue, std::string> parse_plist(host::Bytes bytes) {
  std::string_view text = host::as_chars(bytes);
  if (text.starts_with("bplist")) return parse_binary_plist(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  // A list of nothing but whitespace (or a mark alone) is an error here, before either text parser
  // sees it.
  if (start == std::string_view::npos) return std::unexpected(std::string("empty property list"));
  text.remove_prefix(start);
  // The prefix was only used to choose; the chosen parser is handed the untrimmed bytes and does
  // its own skipping.
  if (text.starts_with("<?xml") || text.starts_with("<plist") || text.starts_with("<!")) return parse_xml_plist(bytes);
  return parse_text_plist(bytes);
}

namespace plist_internal {

void append_utf8(std::string& out, std::uint32_t code_point) {
  // Example: 0xD800 and 0x110000 are both written as U+FFFD, three bytes EF BF BD.
  if ((code_point >= 0xd800 && code_point <= 0xdfff) || code_point > 0x10ffff) code_point = 0xfffd;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xc0 | code_point >> 6);
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xe0 | code_point >> 12);
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | code_point >> 18);
    out += static_cast<char>(0x80 | (code_point >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  }
}

std::optional<PlistInteger> parse_integer_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The size test keeps a bare "0x" decimal, where from_chars stops at the 'x' and the end check
  // rejects it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // Trailing characters, an empty digit run after the prefix and values above UINT64_MAX all fail
  // here.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (!negative) return PlistInteger::from_unsigned(magnitude);
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  // INT64_MIN's magnitude is 2^63, one more than INT64_MAX, so that bound is allowed and anything
  // above it is not.
  if (magnitude > kMinMagnitude) return std::nullopt;
  if (magnitude == 0) return PlistInteger::from_signed(0);
  // Negating in unsigned arithmetic avoids signed overflow at 2^63: "-5" gives ~5+1 = 2^64-5,
  // which reads as -5 once cast; "-0" takes the branch above and stays 0.
  return PlistInteger::from_signed(static_cast<std::int64_t>(~magnitude + 1));
}

std::optional<double> parse_real_text(std::string_view text) {
  // from_chars accepts a leading '-' but not '+', so the plus sign is dropped here; "inf" and
  // "nan" pass through to it.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<PlistDate> parse_date_text(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ; writers may stop after any field.
  const auto number = [&text](std::size_t digits, int& out) {
    if (text.size() < digits) return false;
    out = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    text.remove_prefix(digits);
    return true;
  };
  const auto separator = [&text](char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
  };
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  // A leading '-' marks a year before year 0; the four digits that follow are still required.
  bool negative_year = separator('-');
  if (!number(4, year)) return std::nullopt;
  if (negative_year) year = -year;
  // Each field is read only if the separator before it is present, so "2001", "2001-05" and
  // "2001-05-04T10" are accepted with the missing parts taken as month 1, day 1 and zero time.
  if (separator('-')) {
    if (!number(2, month)) return std::nullopt;
    if (separator('-')) {
      if (!number(2, day)) return std::nullopt;
      if (separator('T')) {
        if (!number(2, hour)) return std::nullopt;
        if (separator(':')) {
          if (!number(2, minute)) return std::nullopt;
          // A ':' with no two digits after it fails, while a missing ':' leaves the seconds at
          // zero.
          if (separator(':') && !number(2, second)) return std::nullopt;
        }
      }
    }
  }
  separator('Z');
  // The trailing 'Z' is optional, but anything else left over, such as a fraction or an offset,
  // rejects the date.
  if (!text.empty()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() rejects impossible days such as February 30; a second of 60 is let through and adds
  // one more second.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  constexpr std::chrono::sys_days kEpoch2001 = std::chrono::year(2001) / 1 / 1;
  const auto days = (std::chrono::sys_days(date) - kEpoch2001).count();
  // Seconds relative to 2001-01-01 00:00:00 UTC: "2001-01-02T00:00:01Z" gives 1 day, so 86400 + 1
  // = 86401; earlier dates give negative values.
  return PlistDate{static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second};
}

}  // namespace plist_internal
}  // namespace vandrel::block
