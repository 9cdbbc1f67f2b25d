#include "vandrel/os/os_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <map>

#include <fmt/format.h>

#include "vandrel/host/os_error.h"
#include "vandrel/host/utf8.h"

extern char** environ;

namespace vandrel::os {
namespace {

// Starts the request's program without waiting: standard input and output
// are /dev/null, standard error is ours, no other descriptor is inherited,
// and signal handling starts from the defaults.
std::expected<pid_t, std::string> start_program(const ProgramRequest& request) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    variables.insert_or_assign(std::string(text.substr(0, text.find('='))), std::string(text));
  }
  for (const std::string& entry : request.environment) {
    const auto equals = entry.find('=');
    if (equals == 0 || equals == std::string::npos) return std::unexpected(std::string("malformed environment entry"));
    variables.insert_or_assign(entry.substr(0, equals), entry);
  }
  std::vector<char*> envp;
  for (auto& [name, entry] : variables) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = request.args;
  std::string path = request.path;
  std::vector<char*> argv = {path.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::unexpected(host::os_error_text(ENOMEM));
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(host::os_error_text(ENOMEM));
  }
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigfillset(&defaults);
  int error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (error == 0) error = posix_spawnattr_setsigmask(&attr, &empty);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (error == 0) error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  if (error == 0) error = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return std::unexpected(host::os_error_text(error));
  return pid;
}

}  // namespace

std::expected<host::ChildCapture, std::string> run_program(const ProgramRequest& request) {
  if (request.background) {
    const auto started = start_program(request);
    if (!started) return std::unexpected(started.error());
    return host::ChildCapture{.output = {.exit_status = 0, .timed_out = false, .out = std::to_string(*started)},
                              .err = ""};
  }
  return host::run_child_with(request.path, request.args,
                              host::ChildOptions{.environment = request.environment,
                                                 .capture_error = true,
                                                 .input = request.input,
                                                 .timeout = std::nullopt,
                                                 .max_output = host::kMaxChildOutput});
}

std::string tool_text(const std::string& output) {
  return std::string(host::trim_white_space(host::to_valid_utf8(output)));
}

std::expected<void, std::string> require_absolute(const std::filesystem::path& path, std::string_view what) {
  if (path.is_absolute()) return {};
  return std::unexpected(
      fmt::format("{} must be an absolute path, not '{}'.", what, host::to_valid_utf8(path.native())));
}

}  // namespace vandrel::os
