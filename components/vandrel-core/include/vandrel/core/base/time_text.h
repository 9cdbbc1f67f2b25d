#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vandrel::core {

// A time held as seconds and nanoseconds since 1970, shown as RFC 3339 text
// in UTC with "+00:00" and a fraction of 3, 6 or 9 digits only when it is not
// zero. Records keep the numbers and write the text where it is shown, so a
// listing holds no time texts.
class IsoTime {
 public:
  // The longest text: "2024-01-02T03:04:05.123456789+00:00".
  static constexpr std::size_t kMaxTextSize = 35;

  // No time.
  IsoTime() = default;
  // A time in nanoseconds since 1970; no time for 0.
  [[nodiscard]] static IsoTime from_ns(std::uint64_t nanoseconds);
  // A host file time: the epoch itself and every later time up to the end of
  // year 9999; no time before the epoch, for nanoseconds outside
  // 0..999,999,999, or for a year that takes five digits.
  [[nodiscard]] static IsoTime from_unix(std::int64_t seconds, std::int64_t nanoseconds);

  [[nodiscard]] bool has_value() const { return nanos_ != kAbsent; }
  explicit operator bool() const { return has_value(); }
  [[nodiscard]] std::uint64_t seconds() const { return seconds_; }

  // The text, nothing without a time.
  [[nodiscard]] std::optional<std::string> text() const;
  // Writes the text into `out` (kMaxTextSize bytes) and returns its length,
  // 0 without a time.
  std::size_t write(char* out) const;
  // The length of the text, 0 without a time.
  [[nodiscard]] std::size_t text_size() const;

  friend bool operator==(const IsoTime&, const IsoTime&) = default;

 private:
  static constexpr std::uint32_t kAbsent = 0xFFFF'FFFF;
  std::uint64_t seconds_ = 0;
  std::uint32_t nanos_ = kAbsent;
};

// The text of IsoTime::from_ns; nothing for 0.
[[nodiscard]] std::optional<std::string> ns_to_iso(std::uint64_t nanoseconds);

// The text of IsoTime::from_unix.
[[nodiscard]] std::optional<std::string> unix_time_to_iso(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace vandrel::core
