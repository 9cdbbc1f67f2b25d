#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "secret_text.h"

namespace vandrel::app {

struct ArgMember;

// A JSON value of a command's arguments. Texts, and the digits of numbers, are
// held as SecretText: the reader cannot know which of them is a passphrase,
// so none of them outlives the call unwiped.
struct ArgValue {
  enum class Kind { null, boolean, number, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  SecretText text;  // a string's text, or a number's token as written
  std::vector<ArgValue> items;
  std::vector<ArgMember> members;

  // The member of an object with this key (the last one when a key repeats).
  [[nodiscard]] const ArgValue* find(std::string_view key) const;
};

// One member of an object, in the order written.
struct ArgMember {
  SecretText key;
  ArgValue value;
};

// Reads one JSON text (RFC 8259: one value, white space around it, UTF-8,
// nesting at most 64 deep). Nothing when the text is not such a value.
[[nodiscard]] std::optional<ArgValue> parse_arg_json(std::string_view text);

}  // namespace vandrel::app
