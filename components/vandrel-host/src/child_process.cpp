#include "vandrel/host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "vandrel/host/os_error.h"
#include "vandrel/host/unique_fd.h"

extern char** environ;

namespace vandrel::host {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the spawn attributes and file actions so every exit path frees them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool have_actions = false;
  bool have_attr = false;
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Waits for the child, killing its group once the deadline has passed. Returns
// its wait status and whether it had to be killed.
std::pair<int, bool> reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return {status, false};
    if (done < 0 && errno != EINTR) return {-1, false};
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill_group(pid);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {status, true};
}

}  // namespace

std::expected<ChildOutput, std::string> run_child(const std::string& path, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds timeout, std::size_t max_output) {
  if (path.empty() || path.front() != '/') return std::unexpected("not an absolute path: " + path);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  SpawnSetup setup;
  if (posix_spawn_file_actions_init(&setup.actions) != 0) return std::unexpected(os_error_text(ENOMEM));
  setup.have_actions = true;
  if (posix_spawnattr_init(&setup.attr) != 0) return std::unexpected(os_error_text(ENOMEM));
  setup.have_attr = true;
  // Its own process group, so a hung tool and anything it started can be
  // killed together; default signal handling and an empty mask, whatever ours.
  // A step that failed would start the child with our descriptors or signal
  // state, so any failure stops here; the first one is reported. (The list
  // runs in order: the sets are filled before the attributes take them.)
  sigset_t empty;
  sigset_t defaults;
  const auto signal_sets = [&] {
    return sigemptyset(&empty) == 0 && sigemptyset(&defaults) == 0 && sigaddset(&defaults, SIGPIPE) == 0 ? 0 : errno;
  };
  const int steps[] = {
      posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
      posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO),
      posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0),
      signal_sets(),
      posix_spawnattr_setsigmask(&setup.attr, &empty),
      posix_spawnattr_setsigdefault(&setup.attr, &defaults),
      posix_spawnattr_setpgroup(&setup.attr, 0),
      posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP),
  };
  for (const int error : steps)
    if (error != 0) return std::unexpected("cannot prepare the child process: " + os_error_text(error));

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (spawned != 0) return std::unexpected(os_error_text(spawned));
  write_end.reset();

  const auto deadline = Clock::now() + timeout;
  ChildOutput result;
  bool give_up = false;
  char chunk[16384];
  for (;;) {
    const int wait_ms = remaining_ms(deadline);
    if (wait_ms == 0) {
      give_up = true;
      result.timed_out = true;
      break;
    }
    pollfd poll_fd{.fd = read_end.get(), .events = POLLIN, .revents = 0};
    const int ready = ::poll(&poll_fd, 1, wait_ms);
    if (ready < 0 && errno != EINTR) {
      give_up = true;
      break;
    }
    if (ready <= 0) continue;
    const ssize_t got = ::read(read_end.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of output (or an unreadable pipe)
    if (result.out.size() + static_cast<std::size_t>(got) > max_output) {
      give_up = true;
      break;
    }
    result.out.append(chunk, static_cast<std::size_t>(got));
  }
  read_end.reset();

  const auto [status, killed] = reap(pid, give_up ? Clock::now() : deadline);
  if (killed && !give_up) result.timed_out = true;
  if (!killed && !give_up && status >= 0 && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace vandrel::host
