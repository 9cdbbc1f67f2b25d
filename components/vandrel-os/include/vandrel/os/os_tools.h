#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vandrel/host/child_process.h"

namespace vandrel::os {

// One program run by the system helpers: an absolute path, a fixed argument
// list, extra environment entries and standard input (where credentials go).
struct ProgramRequest {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  std::optional<std::string> input;  // standard input, else /dev/null
  // Started and left running instead of waited for (no input, nothing
  // captured, standard error ours): the reply's exit status is 0 and its
  // output the process id in decimal, which the caller ends and reaps.
  bool background = false;
};

// Runs a request and waits for it (or starts it, for a background request);
// the error means it could not be started.
// Tests put their own in its place to see what would run.
using ProgramRunner = std::function<std::expected<host::ChildCapture, std::string>(const ProgramRequest&)>;

// Runs the program for real, without a shell or a time-out, capturing its
// standard output and standard error.
[[nodiscard]] std::expected<host::ChildCapture, std::string> run_program(const ProgramRequest& request);

// A tool's output as a message: invalid UTF-8 replaced, surrounding white
// space trimmed.
[[nodiscard]] std::string tool_text(const std::string& output);

// A destination the user chose must be absolute: a relative one would land in
// whatever folder the process happens to run in. `what` names it in the
// error ("The clone's destination").
[[nodiscard]] std::expected<void, std::string> require_absolute(const std::filesystem::path& path,
                                                                std::string_view what);

}  // namespace vandrel::os
