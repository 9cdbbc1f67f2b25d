#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::app {

// What a writer does with a string that is not valid UTF-8.
enum class InvalidUtf8 {
  fail,     // the reply fails: error() holds the message
  replace,  // each broken sequence is written as U+FFFD
};

// Writes JSON text straight onto the end of one string, byte for byte as the
// JSON library's dump() writes the same values: compact (indent < 0) or one
// member per line with `indent` spaces a level, strings in UTF-8 as given
// with only quote, backslash and control characters escaped.
//
// A string that is not valid UTF-8 cannot be written: with InvalidUtf8::fail
// (the default) the first one found sets error() to the library's own message
// for it, and the text written from then on is not JSON. Callers check
// error() before using the text.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, int indent = -1, InvalidUtf8 invalid = InvalidUtf8::fail)
      : out_(out), indent_(indent), replace_invalid_(invalid == InvalidUtf8::replace) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A member's name, written as given: the names are the code's own
  // plain-ASCII keys.
  void key(std::string_view name);

  void string(std::string_view text);
  // A string whose broken UTF-8 sequences are written as U+FFFD, whatever
  // the writer does with others: host paths and names shown as they can be.
  void lossy_string(std::string_view text);
  void null();
  void boolean(bool value);
  void number(std::uint64_t value);
  void number(std::int64_t value);
  // A finite value in the shortest digits that read back to it, always with a
  // fraction or an exponent ("100.0", "0.5", "1e+16"); null otherwise.
  void number(double value);
  void string_or_null(const std::optional<std::string>& text) {
    if (text) {
      string(*text);
    } else {
      null();
    }
  }

  // The message of the first string that could not be written.
  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

 private:
  void open(char bracket);
  void close(char bracket);
  // What goes before a value or a member: the comma after the previous
  // one and, when indenting, the new line.
  void separate();
  void new_line(std::size_t depth);
  // Writes `text` escaped; the message for its first broken sequence when it
  // is not UTF-8 (what was written of it is then incomplete).
  std::optional<std::string> escaped(std::string_view text);
  void quoted(std::string_view text, bool replace_invalid);

  std::string& out_;
  int indent_;
  bool replace_invalid_;
  // For each open object or array: whether it holds anything yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
  std::optional<std::string> error_;
};

// A list written as an array, each item by its own writer.
template <typename T>
void write_json(JsonWriter& out, const std::vector<T>& items) {
  out.begin_array();
  for (const T& item : items) write_json(out, item);
  out.end_array();
}

// An optional record, null when absent.
template <typename T>
void write_json(JsonWriter& out, const std::optional<T>& value) {
  if (value) {
    write_json(out, *value);
  } else {
    out.null();
  }
}

inline void write_json(JsonWriter& out, const std::string& text) { out.string(text); }

// The JSON text of one value by its writer, or the message of a text in it
// that is not UTF-8.
template <typename T>
[[nodiscard]] std::expected<std::string, std::string> json_text(const T& value, int indent = -1) {
  std::string text;
  JsonWriter out(text, indent);
  write_json(out, value);
  if (out.error()) return std::unexpected(*out.error());
  return text;
}

}  // namespace vandrel::app
