/*
 * Starts external programs by absolute path through posix_spawn and collects their results.
 * run_child_with creates a pipe for standard output and, on request, for standard error and input.
 * It spawns the child in a new process group with default signal handling, then polls the output
 * pipes until they close, the deadline passes or the output cap is exceeded. reap then collects
 * the child, killing its group when needed. run_child is the output-only form; run_and_wait keeps
 * our standard output and error and only waits for the exit status. SpawnSetup destroys whatever
 * spawn objects were initialised on every return path.
 */
#include "vandrel/host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <thread>

#include "vandrel/host/os_error.h"
#include "vandrel/host/unique_fd.h"

// The process environment, passed to children as it is or used as the base of a merged one.
extern char** environ;

namespace vandrel::host {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the spawn attributes and file actions so every exit path frees them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  // Each flag is set only after its init succeeds, so the destructor never destroys an object that
  // was not initialised.
  bool have_actions = false;
  bool have_attr = false;
  // Both initialised, or the error text.
  std::optional<std::string> init() {
    // Either init failure is reported as ENOMEM text, whatever code was returned.
    if (posix_spawn_file_actions_init(&actions) != 0) return os_error_text(ENOMEM);
    have_actions = true;
    if (posix_spawnattr_init(&attr) != 0) return os_error_text(ENOMEM);
    have_attr = true;
    return std::nullopt;
  }
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

// The cap of 1000 keeps one poll from blocking past a second; for example 2500 ms left gives 1000,
// and a past deadline gives 0.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// The negative pid signals the whole process group, then the child alone; failures of either are
// ignored.
void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Waits for the child, killing its group once the deadline has passed. Returns
// its wait status and whether it had to be killed.
std::pair<int, bool> reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  // Checks without blocking every 5 ms until the child exits or the deadline passes.
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return {status, false};
    // A waitpid failure other than an interruption gives status -1, and the child is not killed.
    if (done < 0 && errno != EINTR) return {-1, false};
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The blocking wait after the kill collects the child, so no zombie is left behind.
  kill_group(pid);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {status, true};
}

// Our environment with `extra` ("NAME=value") set over it.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // The name keeps its '=', so "PATH=" never matches "PATHEXT=". An entry without '=' gives npos
    // + 1 = 0, an empty name, which no validated extra entry matches.
    const auto name = text.substr(0, text.find('=') + 1);
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
      return std::string_view(e).substr(0, e.find('=') + 1) == name;
    });
    if (!replaced) merged.emplace_back(text);
  }
  // Extra entries come after every surviving entry of ours, in the order given.
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The argument vector of posix_spawn: the path, then `args`, then null.
std::vector<char*> argv_of(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  // The pointers stay valid only while path and args live. posix_spawn's parameter type is
  // non-const char*, hence the cast.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Default signal handling and an empty mask in the child, whatever ours,
// plus `flags`; the first failing step's error number, else 0.
int reset_child_signals(posix_spawnattr_t* attr, short flags) {
  sigset_t empty;
  sigset_t defaults;
  // SIGPIPE is the only signal set back to its default action here.
  if (sigemptyset(&empty) != 0 || sigemptyset(&defaults) != 0 || sigaddset(&defaults, SIGPIPE) != 0) return errno;
  if (const int error = posix_spawnattr_setsigmask(attr, &empty); error != 0) return error;
  if (const int error = posix_spawnattr_setsigdefault(attr, &defaults); error != 0) return error;
  return posix_spawnattr_setflags(attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | flags));
}

}  // namespace

// No added environment, standard error and input both from /dev/null, and only the output part of
// the capture is returned.
std::expected<ChildOutput, std::string> run_child(const std::string& path, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds timeout, std::size_t max_output) {
  auto run = run_child_with(path, args,
                            ChildOptions{.environment = {},
                                         .capture_error = false,
                                         .input = std::nullopt,
                                         .timeout = timeout,
                                         .max_output = max_output});
  if (!run) return std::unexpected(std::move(run.error()));
  return std::move(run->output);
}

std::expected<ChildCapture, std::string> run_child_with(const std::string& path, const std::vector<std::string>& args,
                                                        const ChildOptions& options) {
  // No search path is used, so only an absolute path can be started.
  if (path.empty() || path.front() != '/') return std::unexpected("not an absolute path: " + path);
  // Each entry needs an '=' that is not its first character and no NUL. The '=' check comes first,
  // so front() is never called on an empty entry.
  for (const std::string& entry : options.environment)
    if (entry.find('=') == std::string::npos || entry.front() == '=' || entry.find('\0') != std::string::npos)
      return std::unexpected(std::string("malformed environment entry"));
  int fds[2];
  // O_CLOEXEC keeps the pipe ends from reaching the child except through the dup2 steps onto
  // descriptors 0 to 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  UniqueFd err_read;
  UniqueFd err_write;
  UniqueFd input_read;
  if (options.input) {
    // Written before the child exists, into the pipe's own buffer: no wait,
    // and no SIGPIPE when the child never reads it.
    if (options.input->size() > kMaxChildInput) return std::unexpected(std::string("child input too large"));
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    input_read.reset(fds[0]);
    UniqueFd input_write(fds[1]);
    std::string_view rest = *options.input;
    while (!rest.empty()) {
      const ssize_t wrote = ::write(input_write.get(), rest.data(), rest.size());
      if (wrote < 0 && errno == EINTR) continue;
      // A write that moves nothing is reported as EIO, so the loop cannot spin.
      if (wrote <= 0) return std::unexpected(os_error_text(wrote < 0 ? errno : EIO));
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
  if (options.capture_error) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    err_read.reset(fds[0]);
    err_write.reset(fds[1]);
  }

  SpawnSetup setup;
  if (auto failed = setup.init()) return std::unexpected(std::move(*failed));
  // Its own process group, so a hung tool and anything it started can be
  // killed together; default signal handling and an empty mask, whatever ours.
  // A step that failed would start the child with our descriptors or signal
  // state, so any failure stops here; the first one is reported. (The list
  // runs in order: the sets are filled before the attributes take them.)
  const int steps[] = {
      options.input ? posix_spawn_file_actions_adddup2(&setup.actions, input_read.get(), STDIN_FILENO)
                    : posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
      posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO),
      options.capture_error ? posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO)
                            : posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0),
      posix_spawnattr_setpgroup(&setup.attr, 0),
      reset_child_signals(&setup.attr, POSIX_SPAWN_SETPGROUP),
  };
  for (const int error : steps)
    if (error != 0) return std::unexpected("cannot prepare the child process: " + os_error_text(error));

  std::vector<char*> argv = argv_of(path, args);

  std::vector<std::string> environment_text;
  std::vector<char*> envp;
  // Our own environment is used unless extra entries were given.
  char** child_environment = environ;
  if (!options.environment.empty()) {
    environment_text = merged_environment(options.environment);
    // envp points into environment_text, which must outlive posix_spawn.
    for (std::string& entry : environment_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    child_environment = envp.data();
  }

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), child_environment);
  if (spawned != 0) return std::unexpected(os_error_text(spawned));
  // Our copies of the child's pipe ends are closed, so each pipe reaches end of file once every
  // process holding the other end has closed it. Otherwise the read loop would run to the
  // deadline, or forever.
  write_end.reset();
  err_write.reset();
  input_read.reset();

  // Without a time-out the deadline lies beyond any wait.
  const auto deadline = options.timeout ? Clock::now() + *options.timeout : Clock::time_point::max();
  ChildCapture capture;
  ChildOutput& result = capture.output;
  bool give_up = false;
  char chunk[16384];
  while (read_end.valid() || err_read.valid()) {
    // Without a time-out, poll still wakes every second.
    const int wait_ms = options.timeout ? remaining_ms(deadline) : 1000;
    if (wait_ms == 0) {
      give_up = true;
      result.timed_out = true;
      break;
    }
    pollfd poll_fds[2] = {{.fd = read_end.get(), .events = POLLIN, .revents = 0},
                          {.fd = err_read.get(), .events = POLLIN, .revents = 0}};
    const int ready = ::poll(poll_fds, 2, wait_ms);
    if (ready < 0 && errno != EINTR) {
      give_up = true;
      break;
    }
    // Recomputes the wait after an interruption or a poll time-out.
    if (ready <= 0) continue;
    for (int i = 0; i < 2 && !give_up; ++i) {
      if (poll_fds[i].revents == 0) continue;
      UniqueFd& stream = i == 0 ? read_end : err_read;
      std::string& text = i == 0 ? result.out : capture.err;
      const ssize_t got = ::read(stream.get(), chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {  // end of output (or an unreadable pipe)
        stream.reset();
        continue;
      }
      // The cap counts each stream on its own. The chunk that would cross it is dropped, and
      // reading stops.
      if (text.size() + static_cast<std::size_t>(got) > options.max_output)
        give_up = true;
      else
        text.append(chunk, static_cast<std::size_t>(got));
    }
    if (give_up) break;
  }
  read_end.reset();
  err_read.reset();

  // Giving up makes the deadline now, so reap kills the group at once unless the child has already
  // exited.
  const auto [status, killed] = reap(pid, give_up ? Clock::now() : deadline);
  if (killed && !give_up) result.timed_out = true;
  // exit_status is set only for a normal exit with no kill and no give-up; death by a signal
  // leaves it unset.
  if (!killed && !give_up && status >= 0 && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return capture;
}

// Standard input is /dev/null, while output and error are inherited. There is no new process group
// and no time-out.
std::expected<int, std::string> run_and_wait(const std::string& path, const std::vector<std::string>& args) {
  if (path.empty() || path.front() != '/') return std::unexpected("not an absolute path: " + path);
  SpawnSetup setup;
  if (auto failed = setup.init()) return std::unexpected(std::move(*failed));
  const int steps[] = {
      posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
      reset_child_signals(&setup.attr, 0),
  };
  for (const int error : steps)
    if (error != 0) return std::unexpected("cannot prepare the child process: " + os_error_text(error));

  std::vector<char*> argv = argv_of(path, args);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (spawned != 0) return std::unexpected(os_error_text(spawned));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  // A child ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vandrel::host
