/*
 * Builds JSON text by appending to a string buffer. Callers emit keys, scalars and brackets in
 * document order, and each emitting method first calls separate to place commas and line breaks. A
 * stack holds one flag per open container, set once that container has a member. A separate flag
 * set by key makes the next value follow its colon directly. A negative indent gives compact
 * output; otherwise each member goes on its own line, indented by depth times indent. String
 * values are escaped and checked as UTF-8, and only the first bad sequence is kept as an error in
 * the JSON library's message form.
 */
#include "vandrel/core/base/json_writer.h"

#include <fmt/format.h>

#include <charconv>

namespace vandrel::core {
namespace {

// The messages the JSON library gives for text that is not UTF-8.
std::string invalid_byte(std::size_t index, unsigned char byte) {
  return fmt::format("[json.exception.type_error.316] invalid UTF-8 byte at index {}: 0x{:02X}", index, byte);
}

// `last` is the final byte of the whole text, not of the broken sequence.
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

// The second-byte ranges reject overlong and out-of-range forms: after 0xE0 only 0xA0-0xBF is
// allowed, which rules out three-byte encodings below U+0800, and after 0xF4 only 0x80-0x8F is
// allowed, which keeps code points at or below U+10FFFF.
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

// Setting after_key_ makes the following value's separate() add nothing, so the value sits right
// after the colon.
void JsonWriter::key(std::string_view name) {
  separate();
  out_ += '"';
  out_ += name;
  // Indented output puts a space after the colon; compact output does not.
  out_ += indent_ >= 0 ? std::string_view("\": ") : std::string_view("\":");
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  separate();
  out_ += '"';
  escaped(text);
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
  // 24 bytes hold the 20 digits of the largest uint64 or a sign and 19 digits of the lowest int64.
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

void JsonWriter::open(char bracket) {
  separate();
  out_ += bracket;
  // A fresh false flag means the container's first member gets no comma.
  filled_.push_back(false);
}

// A container that got members closes on its own line at its parent's depth; an empty one closes
// right after its opening bracket, as [] or {}.
void JsonWriter::close(char bracket) {
  const bool filled = !filled_.empty() && filled_.back();
  if (!filled_.empty()) filled_.pop_back();
  if (filled && indent_ >= 0) new_line(filled_.size());
  out_ += bracket;
}

// For example, for the second element of a top-level array with indent 2, this appends ",\n  ".
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // Values outside any container get no comma or line break.
  if (filled_.empty()) return;
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  if (indent_ >= 0) new_line(filled_.size());
}

void JsonWriter::new_line(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

// Plain ASCII bytes and valid multi-byte sequences are not copied one by one; they are appended in
// bulk as the run from `copied` up to the next byte that needs escaping.
void JsonWriter::escaped(std::string_view text) {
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
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\t': out_ += "\\t"; break;
        case '\n': out_ += "\\n"; break;
        case '\f': out_ += "\\f"; break;
        case '\r': out_ += "\\r"; break;
        default: out_ += fmt::format("\\u{:04x}", byte); break;
      }
      copied = ++i;
      continue;
    }
    const Sequence sequence = sequence_of(byte);
    if (sequence.length == 0) {
      // On the first invalid byte the error is recorded and the pending run plus the rest of the
      // text are not written.
      if (!error_) error_ = invalid_byte(i, byte);
      return;
    }
    for (std::size_t k = 1; k < sequence.length; ++k) {
      // A sequence cut off by the end of the text is reported as incomplete rather than as a bad
      // byte.
      if (i + k >= size) {
        if (!error_) error_ = incomplete(bytes[size - 1]);
        return;
      }
      const unsigned char next = bytes[i + k];
      const unsigned char low = k == 1 ? sequence.low : 0x80;
      const unsigned char high = k == 1 ? sequence.high : 0xBF;
      if (next < low || next > high) {
        if (!error_) error_ = invalid_byte(i + k, next);
        return;
      }
    }
    i += sequence.length;
  }
  // Flushes the last pending run, which may be the whole text when nothing needed escaping.
  out_.append(text.data() + copied, size - copied);
}

}  // namespace vandrel::core
