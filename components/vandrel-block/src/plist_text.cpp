// The old text form: "quoted" or bare strings, <hex data>, ( arrays ),
// { key = value; } dictionaries, // and /* */ comments, and the typed values
// <*I123>, <*R1.5>, <*BY>, <*D2001-01-01 00:00:00 +0000> some writers add.
#include <fmt/format.h>

#include "plist_internal.h"
#include "vandrel/host/utf8.h"
#include "vandrel/block/plist.h"

namespace vandrel::block {
namespace {

using Result = std::expected<PlistValue, std::string>;

// The characters a bare (unquoted) string may hold; any other character ends one, so "a-b.c" is
// one string and "a b" is two tokens.
bool is_bare_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Returns -1 for a character that is not a hexadecimal digit, which callers test for to stop or
// fail.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive-descent reader over the text, tracking one position pos_ that every member advances.
// read() parses a single value and then requires nothing but whitespace and comments after it;
// each value reader starts at its opening character and leaves pos_ just past its closing one.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  Result read() {
    // The byte order mark is skipped here as well, since parse_plist passes the untrimmed bytes.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    Result value = read_value(1);
    if (!value) return value;
    if (auto skipped = skip_space(); !skipped) return std::unexpected(skipped.error());
    // A second value or stray character after the first one is an error.
    if (pos_ != text_.size()) return fail("unexpected '{}' after the value", text_[pos_]);
    return value;
  }

 private:
  template <typename... Args>
  std::unexpected<std::string> fail(fmt::format_string<Args...> format, Args&&... args) const {
    // Each message gets the current position appended, so callers that want a different position
    // move pos_ first.
    return std::unexpected(fmt::format("{} at offset {}", fmt::format(format, std::forward<Args>(args)...), pos_));
  }

  [[nodiscard]] std::expected<void, std::string> skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (text_.substr(pos_).starts_with("//")) {
        const std::size_t end = text_.find('\n', pos_);
        // A line comment with no newline ends the text.
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (text_.substr(pos_).starts_with("/*")) {
        const std::size_t end = text_.find("*/", pos_ + 2);
        // An unterminated block comment is the only way skipping space can fail.
        if (end == std::string_view::npos) return fail("unterminated comment");
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return {};
  }

  [[nodiscard]] bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  Result read_value(std::size_t depth) {
    if (depth > kMaxPlistDepth) return fail("nesting deeper than {} levels", kMaxPlistDepth);
    if (auto skipped = skip_space(); !skipped) return std::unexpected(skipped.error());
    if (pos_ >= text_.size()) return fail("unexpected end of text");
    const char c = text_[pos_];
    if (c == '{') return read_dict(depth);
    if (c == '(') return read_array(depth);
    // "<*" opens a typed value; any other '<' opens hexadecimal data.
    if (c == '<') return text_.substr(pos_).starts_with("<*") ? read_typed() : read_data();
    if (c == '"' || c == '\'') return read_quoted();
    if (is_bare_char(c)) {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && is_bare_char(text_[pos_])) ++pos_;
      // Bare words are always strings: "123" and "YES" come back as text, not as an integer or a
      // boolean.
      return PlistValue::string(std::string(text_.substr(start, pos_ - start)));
    }
    return fail("unexpected '{}'", c);
  }

  Result read_dict(std::size_t depth) {
    ++pos_;  // '{'
    PlistDict dict;
    while (true) {
      if (auto skipped = skip_space(); !skipped) return std::unexpected(skipped.error());
      if (at('}')) {
        ++pos_;
        return PlistValue::dict(std::move(dict));
      }
      Result key = read_value(depth + 1);
      if (!key) return key;
      const std::string* key_text = key->as_string();
      // Keys may be quoted or bare strings; a dictionary, array or data value as a key fails here.
      if (key_text == nullptr) return fail("dictionary key is not a string");
      if (auto skipped = skip_space(); !skipped) return std::unexpected(skipped.error());
      if (!at('=')) return fail("expected '=' after dictionary key \"{}\"", *key_text);
      ++pos_;
      Result value = read_value(depth + 1);
      if (!value) return value;
      if (auto skipped = skip_space(); !skipped) return std::unexpected(skipped.error());
      // Every pair must end in ';', the last one included: "{ a = 1 }" fails.
      if (!at(';')) return fail("expected ';' after the value of \"{}\"", *key_text);
      ++pos_;
      dict.insert(*key_text, *std::move(value));
    }
  }

  Result read_array(std::size_t depth) {
    ++pos_;  // '('
    PlistArray array;
    while (true) {
      if (auto skipped = skip_space(); !skipped) return std::unexpected(skipped.error());
      if (at(')')) {
        ++pos_;
        return PlistValue::array(std::move(array));
      }
      Result item = read_value(depth + 1);
      if (!item) return item;
      array.push_back(*std::move(item));
      if (auto skipped = skip_space(); !skipped) return std::unexpected(skipped.error());
      // A comma after the last item is accepted: "(a, b,)" reads a, b, then meets ')' on the next
      // pass; "(,)" fails when ',' cannot start a value.
      if (at(',')) {
        ++pos_;
      } else if (!at(')')) {
        return fail("expected ',' or ')' in array");
      }
    }
  }

  Result read_quoted() {
    const char quote = text_[pos_++];
    std::string out;
    // Raw newlines and any bytes are copied as they stand; only backslash is special.
    while (pos_ < text_.size() && text_[pos_] != quote) {
      const char c = text_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character breaks out, and the end-of-text check below reports the
      // string as unterminated.
      if (pos_ >= text_.size()) break;
      const char e = text_[pos_++];
      switch (e) {
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'v':
          out += '\v';
          break;
        case 'U':
        case 'u': {
          std::uint32_t code = 0;
          std::size_t digits = 0;
          while (digits < 4 && pos_ < text_.size() && hex_value(text_[pos_]) >= 0) {
            code = code << 4 | static_cast<std::uint32_t>(hex_value(text_[pos_++]));
            ++digits;
          }
          if (digits == 0) return fail("\\U without hexadecimal digits");
          host::append_utf8(out, code);
          break;
        }
        default:
          // One to three octal digits, masked to a byte and written as that code point: "\351" is
          // 3*64+5*8+1 = 233, appended as U+00E9 in UTF-8; "\777" masks 511 to 255.
          if (e >= '0' && e <= '7') {
            std::uint32_t code = static_cast<std::uint32_t>(e - '0');
            for (int i = 0; i < 2 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++i)
              code = code << 3 | static_cast<std::uint32_t>(text_[pos_++] - '0');
            host::append_utf8(out, code & 0xff);
          } else {
            out += e;  // \\, \", \' and any other character stand for themselves
          }
      }
    }
    if (pos_ >= text_.size()) return fail("unterminated string");
    ++pos_;  // closing quote
    return PlistValue::string(std::move(out));
  }

  Result read_data() {
    ++pos_;  // '<'
    std::vector<std::byte> out;
    int high = -1;
    while (pos_ < text_.size() && text_[pos_] != '>') {
      const char c = text_[pos_++];
      // Whitespace may appear anywhere, even between the two digits of a byte: "<0a 1B>" gives
      // bytes 0x0A and 0x1B.
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      const int value = hex_value(c);
      if (value < 0) return fail("invalid character '{}' in <data>", c);
      if (high < 0) {
        high = value;
      } else {
        out.push_back(static_cast<std::byte>(high << 4 | value));
        high = -1;
      }
    }
    if (pos_ >= text_.size()) return fail("unterminated <data>");
    if (high >= 0) return fail("odd number of hexadecimal digits in <data>");
    ++pos_;  // '>'
    return PlistValue::data(std::move(out));
  }

  Result read_typed() {
    pos_ += 2;  // "<*"
    if (pos_ >= text_.size()) return fail("unterminated typed value");
    const char type = text_[pos_++];
    // The body runs to the next '>', so a typed value cannot contain '>'.
    const std::size_t end = text_.find('>', pos_);
    if (end == std::string_view::npos) return fail("unterminated typed value");
    const std::string_view body = text_.substr(pos_, end - pos_);
    const std::size_t start = pos_;
    pos_ = end + 1;
    switch (type) {
      case 'I':
        if (const auto value = plist_internal::parse_integer_text(body)) return PlistValue::integer(*value);
        break;
      case 'R':
        if (const auto value = plist_internal::parse_real_text(body)) return PlistValue::real(*value);
        break;
      case 'B':
        // Only the single letters Y and N are booleans.
        if (body == "Y" || body == "N") return PlistValue::boolean(body == "Y");
        break;
      case 'D': {
        // "YYYY-MM-DD HH:MM:SS +0000": only UTC is accepted.
        if (body.size() == 25 && body.substr(19) == " +0000") {
          std::string iso(body.substr(0, 19));
          iso[10] = 'T';
          if (const auto value = plist_internal::parse_date_text(iso + "Z")) return PlistValue::date(*value);
        }
        break;
      }
      default:
        break;
    }
    // Moves the position back to the body's start so the error reports where the bad value begins
    // rather than past its '>'.
    pos_ = start;
    return fail("invalid typed value <*{}{}>", type, body);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Allocation failure while building a very large value is returned as an error rather than thrown.
std::expected<PlistValue, std::string> parse_text_plist(host::Bytes bytes) {
  try {
    return TextReader(host::as_chars(bytes)).read();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("property list too large"));
  }
}

}  // namespace vandrel::block
