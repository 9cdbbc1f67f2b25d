/*
 * Reads one JSON text into an ArgValue tree by recursive descent over a single position in the
 * text. Each parse step starts at the current character and either moves past one complete value
 * or fails, and any failure makes document() answer nothing. Strings are decoded into SecretText,
 * with escapes resolved and UTF-8 checked. Numbers keep their token as written, so no precision is
 * lost and conversion is left to the argument getters. The whole text must be used up, apart from
 * trailing white space.
 */
#include "arg_json.h"

#include <cstdint>

namespace vandrel::app {
namespace {

// The top value is read at depth 0 and each element of a container one level deeper. A value
// reached at depth kMaxDepth + 1 fails the whole text, which also bounds the recursion.
constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<ArgValue> document() {
    auto value = parse_value(0);
    skip_space();
    // Left-over content fails the text: in "1 2" the value 1 is read, but the position stops at
    // '2'.
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool take_word(std::string_view word) {
    // substr stops at the end of the text, so a short tail such as "tru" just compares unequal.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<ArgValue> parse_value(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    skip_space();
    if (pos_ >= text_.size()) return std::nullopt;
    ArgValue value;
    const char c = text_[pos_];
    if (c == '{') {
      value.kind = ArgValue::Kind::object;
      if (!parse_object(value, depth)) return std::nullopt;
    } else if (c == '[') {
      value.kind = ArgValue::Kind::array;
      if (!parse_array(value, depth)) return std::nullopt;
    } else if (c == '"') {
      value.kind = ArgValue::Kind::string;
      if (!parse_string(value.text)) return std::nullopt;
    } else if (take_word("true")) {
      value.kind = ArgValue::Kind::boolean;
      value.boolean = true;
    } else if (take_word("false")) {
      value.kind = ArgValue::Kind::boolean;
    } else if (take_word("null")) {
      value.kind = ArgValue::Kind::null;
    } else {
      // Any other character is tried as a number; parse_number fails at once on one that cannot
      // start a number, such as 'x'.
      value.kind = ArgValue::Kind::number;
      if (!parse_number(value.text)) return std::nullopt;
    }
    return value;
  }

  bool parse_object(ArgValue& value, int depth) {
    ++pos_;  // '{'
    skip_space();
    if (take('}')) return true;
    for (;;) {
      skip_space();
      SecretText key;
      if (!parse_string(key)) return false;
      skip_space();
      if (!take(':')) return false;
      auto member = parse_value(depth + 1);
      if (!member) return false;
      value.members.push_back(ArgMember{.key = std::move(key), .value = std::move(*member)});
      skip_space();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool parse_array(ArgValue& value, int depth) {
    ++pos_;  // '['
    skip_space();
    if (take(']')) return true;
    for (;;) {
      auto item = parse_value(depth + 1);
      if (!item) return false;
      value.items.push_back(std::move(*item));
      skip_space();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  bool parse_number(SecretText& out) {
    const std::size_t start = pos_;
    take('-');
    // A leading zero stands alone: in "012" the number ends after the 0, and the caller fails on
    // the "12" left over. A lone "-" fails because no digit follows it.
    if (take('0')) {
    } else if (!digits()) {
      return false;
    }
    // A dot is optional, but when present it needs at least one digit after it, so "1." fails.
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      // The exponent takes at most one sign, either + or -.
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    // The token is kept verbatim, for example "-1.5e3".
    out.append(text_.substr(start, pos_ - start));
    return true;
  }
  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  std::optional<std::uint32_t> hex4() {
    // Fewer than four characters left fails before any is read. A bad hex digit leaves the
    // position moved, but the string fails anyway.
    if (text_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return value;
  }

  // Takes code points up to 0x10FFFF, since a surrogate pair can give at most that. For example,
  // U+00E9 becomes 0xC3 0xA9 and U+1F600 becomes four bytes.
  static void append_utf8(SecretText& out, std::uint32_t cp) {
    auto put = [&out](std::uint32_t byte) { out.push_back(static_cast<char>(static_cast<unsigned char>(byte))); };
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xC0 | (cp >> 6));
      put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      put(0xE0 | (cp >> 12));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    } else {
      put(0xF0 | (cp >> 18));
      put(0x80 | ((cp >> 12) & 0x3F));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    }
  }

  // One UTF-8 sequence copied as it stands; false when it is malformed.
  bool copy_utf8(SecretText& out) {
    const auto lead = static_cast<unsigned char>(text_[pos_]);
    std::size_t length = 0;
    std::uint32_t min = 0;
    // 0xC0, 0xC1 and 0xF5 to 0xFF never start a sequence, and neither does a continuation byte
    // (0x80 to 0xBF) that appears first.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      min = 0x10000;
    } else {
      return false;
    }
    if (text_.size() - pos_ < length) return false;
    // Keeps only the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
    std::uint32_t cp = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text_[pos_ + i]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 decodes to 0, below the 0x800 minimum), values above
    // 0x10FFFF and surrogates encoded directly.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.append(text_.substr(pos_, length));
    pos_ += length;
    return true;
  }

  bool parse_string(SecretText& out) {
    if (!take('"')) return false;
    for (;;) {
      if (pos_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!copy_utf8(out)) return false;
        continue;
      }
      ++pos_;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char escape = text_[pos_++];
      switch (escape) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return false;
          std::uint32_t cp = *unit;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!take('\\') || !take('u')) return false;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

const ArgValue* ArgValue::find(std::string_view key) const {
  // Searching from the back answers the last member when a key repeats: {"a":1,"a":2} finds 2.
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key.view() == key) return &it->value;
  return nullptr;
}

std::optional<ArgValue> parse_arg_json(std::string_view text) { return Reader(text).document(); }

}  // namespace vandrel::app
