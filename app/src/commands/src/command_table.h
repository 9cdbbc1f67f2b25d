#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "args.h"
#include "vandrel/app/commands/app_state.h"

namespace vandrel::app {

// A reply written as JSON text, sent as it stands.
struct ReplyText {
  std::string text;
};
// What a body answers: its reply, already written, or the error text.
using BodyResult = std::expected<ReplyText, std::string>;
// A command's body with everything it needs already decoded and taken.
using Body = std::move_only_function<BodyResult()>;

// Decodes a call's arguments in the command's order, then takes what the body
// needs of the state (the copy of the open source, for most). Any failure here
// is the call's answer and no body runs.
using PrepareFn = std::expected<Body, std::string> (*)(const ArgReader& args, const std::shared_ptr<AppState>& state);

enum class RunsOn { main_loop, pool };

struct CommandSpec {
  std::string_view name;
  RunsOn runs;
  PrepareFn prepare;
};

// The thirty commands, in registration order.
[[nodiscard]] std::span<const CommandSpec> command_table();
// The command of exactly this name (bytes compared, no folding), or null.
[[nodiscard]] const CommandSpec* find_command(std::string_view name);

// "{what} is not available in this build.": the answer of a command whose
// service this build does not have.
[[nodiscard]] std::string not_available(std::string_view what);

}  // namespace vandrel::app
