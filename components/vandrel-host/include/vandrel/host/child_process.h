#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::host {

struct ChildOutput {
  // The exit code of a child that exited by itself; -1 when it was ended by a
  // signal, by the time-out or for printing too much.
  int exit_status = -1;
  bool timed_out = false;
  std::string out;  // everything it wrote to standard output

  [[nodiscard]] bool success() const { return exit_status == 0; }
};

// Time after which a helper tool is considered hung.
inline constexpr std::chrono::seconds kChildTimeout{15};
// More standard output than this is not a tool answer we could use.
inline constexpr std::size_t kMaxChildOutput = 64u << 20;

// Runs the program at the absolute `path` with `args` (argv[0] is the path),
// never through a shell: standard input and standard error are /dev/null,
// standard output is captured. The child runs in its own process group; when
// it outlives `timeout` or writes more than `max_output` bytes the whole group
// is killed and the result is a failure (exit_status -1). The error result
// means the program could not be started at all.
[[nodiscard]] std::expected<ChildOutput, std::string> run_child(const std::string& path,
                                                                const std::vector<std::string>& args,
                                                                std::chrono::milliseconds timeout = kChildTimeout,
                                                                std::size_t max_output = kMaxChildOutput);

// Input is written whole before the child starts, so it must fit a pipe.
inline constexpr std::size_t kMaxChildInput = 4096;

// How run_child_with starts a program and waits for it.
struct ChildOptions {
  // "NAME=value" entries set in the child's environment on top of ours
  // (replacing an inherited variable of the same name). Secrets go here,
  // never into the argument list, which every user of the machine can read.
  std::vector<std::string> environment;
  bool capture_error = false;  // standard error is captured, else /dev/null
  // Bytes the child reads on its standard input (at most kMaxChildInput),
  // else /dev/null. Secrets may go here too.
  std::optional<std::string> input;
  // No time-out waits for the child however long it takes.
  std::optional<std::chrono::milliseconds> timeout = kChildTimeout;
  std::size_t max_output = kMaxChildOutput;  // for each captured stream
};

// What run_child_with gives: the output and, when asked for, the standard
// error.
struct ChildCapture {
  ChildOutput output;
  std::string err;
};

// run_child with the options above.
[[nodiscard]] std::expected<ChildCapture, std::string> run_child_with(const std::string& path,
                                                                      const std::vector<std::string>& args,
                                                                      const ChildOptions& options);

// Runs the program at the absolute `path` with `args` (argv[0] is the path)
// and waits for it however long it takes, for programs that hand something to
// the desktop and may leave a program of their own running: standard input is
// /dev/null, standard output and error are ours, nothing is captured. Its exit
// status (-1 when a signal ended it), or the error text when it could not be
// started.
[[nodiscard]] std::expected<int, std::string> run_and_wait(const std::string& path,
                                                           const std::vector<std::string>& args);

}  // namespace vandrel::host
