#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::core {

// Writes JSON text straight onto the end of one string, byte for byte as the
// JSON library's dump() writes the same values: compact (indent < 0) or one
// member per line with `indent` spaces a level, strings in UTF-8 as given
// with only quote, backslash and control characters escaped.
//
// A string that is not valid UTF-8 cannot be written: the first one found
// sets error() to the library's own message for it, and the text written
// from then on is not JSON. Callers check error() before using the text.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, int indent = -1) : out_(out), indent_(indent) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A member's name, written as given: the names are the code's own
  // plain-ASCII keys.
  void key(std::string_view name);

  void string(std::string_view text);
  void null();
  void boolean(bool value);
  void number(std::uint64_t value);
  void number(std::int64_t value);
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
  void escaped(std::string_view text);

  std::string& out_;
  int indent_;
  // For each open object or array: whether it holds anything yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
  std::optional<std::string> error_;
};

}  // namespace vandrel::core
