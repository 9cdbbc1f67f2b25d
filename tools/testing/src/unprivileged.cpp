/*
 * Runs a callback in a forked child and returns the text the callback produced, passed back
 * through a pipe. When the child is root, it first drops to the nobody user. The parent reads the
 * pipe to end of file before reaping the child. It then turns abnormal termination or a nonzero
 * exit code into an error string, and drop_root's distinct exit codes show which step failed.
 */
#include "vandrel/testing/unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vandrel::testing {
namespace {

namespace fs = std::filesystem;

// Exit codes of a child that could not become "nobody".
constexpr int kNoUser = 90;
constexpr int kCannotChown = 91;
constexpr int kCannotDrop = 92;
constexpr int kStillRoot = 93;

// Gives the folder and everything under it to nobody, so the child can still use them after losing
// root. It then drops groups, gid and uid in that order, because changing gid needs privileges
// that setuid removes.
int drop_root(const fs::path& folder) {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return kNoUser;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  if (::lchown(folder.c_str(), uid, gid) != 0) return kCannotChown;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (::lchown(it->path().c_str(), uid, gid) != 0) return kCannotChown;
  if (ec) return kCannotChown;
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return kCannotDrop;
  // If setuid(0) still succeeds, root can be regained, so the drop did not take effect.
  if (::setuid(0) == 0) return kStillRoot;
  return 0;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace

std::expected<std::string, std::string> run_unprivileged(const fs::path& folder,
                                                         const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe2: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0) {
      if (const int failed = drop_root(folder); failed != 0) ::_exit(failed);
    }
    // _exit skips atexit handlers and stdio flushes inherited from the parent.
    write_all(fds[1], body());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return std::unexpected(std::string("the unprivileged child did not exit normally"));
  if (WEXITSTATUS(status) != 0)
    return std::unexpected("the unprivileged child failed with exit code " + std::to_string(WEXITSTATUS(status)));
  return out;
}

}  // namespace vandrel::testing
