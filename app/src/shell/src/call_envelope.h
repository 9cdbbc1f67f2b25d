#pragma once

#include <jsc/jsc.h>

#include <expected>
#include <optional>
#include <string>

namespace vandrel::app {

// One call posted by the page: {command, args}.
struct CommandCall {
  std::string command;
  // The arguments as JSON text; empty when the page sent raw bytes instead.
  std::optional<std::string> args_json;
};

// Reads the page's message. A message that is not an object with a text
// "command" is refused; absent arguments are an empty object; an ArrayBuffer
// or typed array is a raw-bytes payload.
[[nodiscard]] std::expected<CommandCall, std::string> decode_call(JSCValue* message);

}  // namespace vandrel::app
