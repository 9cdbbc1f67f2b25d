/*
 * Writes JSON text into out_ through push calls: containers are opened and closed, keys are
 * written, then scalars. separate() adds commas, newlines and indentation using filled_, a stack
 * with one flag per open container saying whether it has a member yet. after_key_ lets the value
 * after a key skip that separator, so the key and its value form one member. Strings are escaped
 * and checked as UTF-8 byte by byte; invalid text is either replaced or leaves its first failure
 * in error_, in the JSON library's wording. Doubles get their shortest round-trip digits, laid out
 * in fixed or exponent form.
 */
#include "vandrel/app/replies/json_writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "vandrel/host/utf8.h"

namespace vandrel::app {
namespace {

// The messages the JSON library gives for text that is not UTF-8.
std::string invalid_byte(std::size_t index, unsigned char byte) {
  return fmt::format("[json.exception.type_error.316] invalid UTF-8 byte at index {}: 0x{:02X}", index, byte);
}

// This names the text's last byte, not the lead of the cut sequence: for "ok\xe2\x82" it is 0x82.
std::string incomplete(unsigned char last) {
  return fmt::format("[json.exception.type_error.316] incomplete UTF-8 string; last byte: 0x{:02X}", last);
}

// How a sequence that starts with `lead` goes on: its length and the range
// of its second byte (the others are all 0x80-0xBF). Zero for a byte that
// starts none: continuation bytes, overlong leads and leads past U+10FFFF.
struct Sequence {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

// The lead byte alone cannot rule out overlong E0 and F0 forms, ED surrogates or F4 values past
// U+10FFFF; the narrowed second-byte ranges do that.
Sequence sequence_of(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {.length = 2};
  if (lead == 0xE0) return {.length = 3, .low = 0xA0};
  if (lead == 0xED) return {.length = 3, .high = 0x9F};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {.length = 3};
  if (lead == 0xF0) return {.length = 4, .low = 0x90};
  if (lead >= 0xF1 && lead <= 0xF3) return {.length = 4};
  if (lead == 0xF4) return {.length = 4, .high = 0x8F};
  return {};
}

}  // namespace

// The name is written unescaped. With indent_ at 0 or more the colon takes a space, as the
// library's indented dump has.
void JsonWriter::key(std::string_view name) {
  separate();
  out_ += '"';
  out_ += name;
  out_ += indent_ >= 0 ? std::string_view("\": ") : std::string_view("\":");
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  separate();
  quoted(text, replace_invalid_);
}

void JsonWriter::lossy_string(std::string_view text) {
  separate();
  quoted(text, true);
}

// On failure with replacement, out_ is cut back to just past the opening quote and the replaced
// text is escaped anew. Otherwise only the first failure is kept in error_, and the closing quote
// is still written.
void JsonWriter::quoted(std::string_view text, bool replace_invalid) {
  const std::size_t start = out_.size();
  out_ += '"';
  if (std::optional<std::string> broken = escaped(text)) {
    if (replace_invalid) {
      out_.resize(start + 1);
      (void)escaped(host::to_valid_utf8(text));
    } else if (!error_) {
      error_ = std::move(broken);
    }
  }
  out_ += '"';
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? std::string_view("true") : std::string_view("false");
}

void JsonWriter::number(std::uint64_t value) {
  separate();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
}

void JsonWriter::number(std::int64_t value) {
  separate();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
}

void JsonWriter::number(double value) {
  separate();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  // The sign is written apart, so -0.0 gives "-0.0" and -2.5 goes through the layout below as 2.5.
  if (std::signbit(value)) {
    out_ += '-';
    value = -value;
  }
  if (value == 0) {
    out_ += "0.0";
    return;
  }
  // The shortest digits that read back to the value, as "d.ddde[+-]x".
  char scientific[32];
  const auto end = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
  const std::string_view text(scientific, static_cast<std::size_t>(end - scientific));
  const std::size_t mark = text.find('e');
  // "3.3333333333333336e+01" gives digits 33333333333333336 and exponent 1; "1e-05" has no point,
  // so mark is 1 and digits is just 1.
  std::string digits(1, text[0]);
  if (mark > 1) digits.append(text.substr(2, mark - 2));
  int exponent = 0;
  // Only a '+' is skipped along with the 'e'; a '-' is kept so from_chars reads a negative
  // exponent.
  const std::size_t exponent_digits = mark + (text[mark + 1] == '+' ? 2 : 1);
  std::from_chars(text.data() + exponent_digits, text.data() + text.size(), exponent);
  // Laid out as the JSON library lays them out: plain decimals while the
  // decimal point falls between 10^-4 and 10^15, an exponent of at least two
  // digits otherwise.
  constexpr int kMinExponent = -4;
  constexpr int kMaxExponent = 15;
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // where the decimal point goes, from the first digit
  // 100.0 has digits 1 and n 3, and is padded to "100.0". 33.333333333333336 has n 2 and takes the
  // next branch. 1e-4 has n -3 and gives "0.0001". 1e-5 has n -4, outside the open bound, and
  // becomes "1e-05".
  if (k <= n && n <= kMaxExponent) {
    out_ += digits;
    out_.append(static_cast<std::size_t>(n - k), '0');
    out_ += ".0";
  } else if (0 < n && n <= kMaxExponent) {
    out_.append(digits, 0, static_cast<std::size_t>(n));
    out_ += '.';
    out_.append(digits, static_cast<std::size_t>(n));
  } else if (kMinExponent < n && n <= 0) {
    out_ += "0.";
    out_.append(static_cast<std::size_t>(-n), '0');
    out_ += digits;
  } else {
    out_ += digits[0];
    if (k > 1) {
      out_ += '.';
      out_.append(digits, 1);
    }
    const int shown = n - 1;
    out_ += shown < 0 ? "e-" : "e+";
    const int magnitude = shown < 0 ? -shown : shown;
    // One-digit exponents are padded to two, as in e-05; an exponent such as e+308 goes out as it
    // is.
    if (magnitude < 10) out_ += '0';
    out_ += std::to_string(magnitude);
  }
}

void JsonWriter::open(char bracket) {
  separate();
  out_ += bracket;
  filled_.push_back(false);
}

// Only a container that got a member closes on a new line, at its parent's depth; empty ones stay
// "[]" or "{}".
void JsonWriter::close(char bracket) {
  const bool filled = !filled_.empty() && filled_.back();
  if (!filled_.empty()) filled_.pop_back();
  if (filled && indent_ >= 0) new_line(filled_.size());
  out_ += bracket;
}

// At top level nothing is added. Inside a container, every member after the first gets a comma,
// then, with indentation, a new line at the container's depth.
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  if (indent_ >= 0) new_line(filled_.size());
}

void JsonWriter::new_line(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

// Returns the failure message, or nullopt once all of text is written. copied marks the start of a
// pending run of plain ASCII and valid sequences; that run is flushed before each escape and at
// the end.
std::optional<std::string> JsonWriter::escaped(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t copied = 0;  // the bytes before this are written
  std::size_t i = 0;
  while (i < size) {
    const unsigned char byte = bytes[i];
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
      ++i;
      continue;
    }
    if (byte < 0x80) {
      out_.append(text.data() + copied, i - copied);
      switch (byte) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\r':
          out_ += "\\r";
          break;
        default:
          out_ += fmt::format("\\u{:04x}", byte);
          break;
      }
      copied = ++i;
      continue;
    }
    const Sequence sequence = sequence_of(byte);
    if (sequence.length == 0) {
      return invalid_byte(i, byte);
    }
    // Each continuation byte is range-checked before the end of text is reached, so "\xe2(\xa1"
    // fails on '(' at index 1, not as incomplete.
    for (std::size_t k = 1; k < sequence.length; ++k) {
      if (i + k >= size) {
        return incomplete(bytes[size - 1]);
      }
      const unsigned char next = bytes[i + k];
      const unsigned char low = k == 1 ? sequence.low : 0x80;
      const unsigned char high = k == 1 ? sequence.high : 0xBF;
      if (next < low || next > high) {
        return invalid_byte(i + k, next);
      }
    }
    i += sequence.length;
  }
  out_.append(text.data() + copied, size - copied);
  return std::nullopt;
}

}  // namespace vandrel::app
