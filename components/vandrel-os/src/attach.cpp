// Attaching a running drive to the system with rclone over FUSE.
#include "vandrel/os/attach.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <sys/wait.h>
#include <thread>

#include "vandrel/host/host_dir.h"
#include "vandrel/host/utf8.h"
#include "vandrel/os/attached_mounts.h"

namespace vandrel::os {
namespace {

// The URL must begin with exactly this text; is_loopback_drive_url strips it and reads the port
// from what follows, up to the first slash.
constexpr std::string_view kUrlPrefix = "http://127.0.0.1:";
constexpr std::string_view kUrlRefused = "Only localhost (127.0.0.1) Vandrel WebDAV URLs are permitted.";

// The characters a path may hold are letters, digits, the listed punctuation, '/', '%' and ':'.
// White space, '?', '#', '@' and double quotes are not in the set, so a URL holding them is
// refused.
bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~/%!$&'()*+,;=:").find(c) != std::string_view::npos;
}

// The explicit length of 3 keeps the NUL in the search set; a plain literal would stop at it and
// leave the NUL out.
bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// How long a mount may take to appear; far more than a local drive needs.
constexpr std::chrono::seconds kMountWait{60};

// Whether the process has ended (and is reaped); false for an unknown one.
bool has_ended(pid_t pid, int& status) { return pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid; }

// Waits until the folder is a mount point, then lists it. The error says
// why the drive is not usable there.
std::expected<void, std::string> wait_until_listed(const std::string& url, const std::string& target, pid_t pid,
                                                   bool with_credentials, const ProgramRunner& run) {
  // The deadline is fixed once, so the 60 seconds cover all polls together, not each poll.
  const auto until = std::chrono::steady_clock::now() + kMountWait;
  for (;;) {
    int status = 0;
    // Checked before each poll, so a rclone that exits early is reported at once rather than after
    // the whole wait. When it did not exit normally (ended by a signal), the status shown is -1.
    if (has_ended(pid, status))
      return std::unexpected(fmt::format("rclone mount ended before the drive was mounted (exit status {}).",
                                         WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    // "mountpoint -q" prints nothing and exits 0 only for a mount point. A failure to start it
    // ends the wait with an error, while a non-zero exit only means the mount is not there yet.
    const auto mounted = run(ProgramRequest{.path = std::string(kMountpointPath), .args = {"-q", target}});
    if (!mounted) return std::unexpected(fmt::format("Failed to invoke mountpoint: {}", mounted.error()));
    if (mounted->output.success()) break;
    // The deadline is checked only after a failed poll, so one last poll happens at or after it.
    // Polls are spaced 100 ms apart.
    if (std::chrono::steady_clock::now() >= until)
      return std::unexpected(fmt::format("rclone mount did not mount the drive at {}.", host::to_valid_utf8(target)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The listing proves the mount answers requests, not only that it appears in the mount table.
  // "--" keeps the target from being read as an option.
  const auto listed = run(ProgramRequest{.path = std::string(kLsPath), .args = {"-A", "--", target}});
  if (!listed) return std::unexpected(fmt::format("Failed to invoke ls: {}", listed.error()));
  if (listed->output.success()) return {};
  // Without credentials, a failed listing is taken to mean the drive needs its token. The message
  // therefore names the URL instead of ls's error text.
  if (!with_credentials)
    return std::unexpected(fmt::format(
        "The virtual drive {} answers no listing without its token: attach it with the token the drive was started "
        "with.",
        url));
  return std::unexpected(fmt::format("The virtual drive mounted at {} answers no listing: {}",
                                     host::to_valid_utf8(target), tool_text(listed->err)));
}

}  // namespace

bool is_loopback_drive_url(std::string_view url) {
  if (!url.starts_with(kUrlPrefix)) return false;
  url.remove_prefix(kUrlPrefix.size());
  // find gives npos when there is no slash, so min makes the whole rest the port.
  const std::size_t digits = std::min(url.find('/'), url.size());
  const std::string_view port = url.substr(0, digits);
  // The digit check runs before stoul, and || stops at the first failing test, so stoul sees only
  // one to five digits and cannot overflow. A leading zero is refused, which also refuses port 0.
  if (port.empty() || port.size() > 5 || port.front() == '0' ||
      port.find_first_not_of("0123456789") != std::string_view::npos || std::stoul(std::string(port)) > 65535)
    return false;
  // The path is either empty or starts with '/', since it begins where the port's digits stop.
  const std::string_view path = url.substr(digits);
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!is_path_char(path[i])) return false;
    // Each '%' needs two hexadecimal digits after it inside the path. For "/%4", i + 2 reaches the
    // size and the URL is refused.
    if (path[i] == '%' && (i + 2 >= path.size() || !std::isxdigit(static_cast<unsigned char>(path[i + 1])) ||
                           !std::isxdigit(static_cast<unsigned char>(path[i + 2]))))
      return false;
  }
  return true;
}

std::expected<OsMountResult, std::string> attach_webdav_to_os(const std::string& url,
                                                              const std::optional<std::string>& mount_point,
                                                              const std::optional<std::string>& user,
                                                              const std::optional<std::string>& token,
                                                              const ProgramRunner& run, AttachedMounts& registry) {
  // The URL is checked first, so nothing is created or run for a refused URL.
  if (!is_loopback_drive_url(url)) return std::unexpected(std::string(kUrlRefused));
  // Credentials are used only when a user and a non-empty token are both given. With either one
  // missing, the drive is mounted without them.
  const bool with_credentials = user && token && !token->empty();
  // Only checked when credentials are used, since otherwise neither value reaches rclone.
  if (with_credentials && (has_line_break_or_nul(*user) || has_line_break_or_nul(*token)))
    return std::unexpected(std::string("The drive's user name or token holds a line break."));

  std::filesystem::path target;
  if (mount_point) {
    std::error_code error;
    // A relative mount point is made absolute here against the current folder. This gives rclone
    // an argument starting with '/', which it cannot take for an option.
    target = std::filesystem::absolute(*mount_point, error);
    // Creates the folder together with its missing parents; the error text comes from HostDir.
    const auto created = host::HostDir::create(target);
    if (!created)
      return std::unexpected(fmt::format("Could not create mountpoint {}: {}", host::to_valid_utf8(*mount_point),
                                         created.error().message));
  } else {
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    // The new folder is made inside the opened temporary directory. When the open fails, its error
    // is carried in the same HostResult shape, so one message covers both failures.
    const auto folder = host::HostDir::open(temp);
    const auto made = folder ? folder->make_private_dir("Vandrel-Mount-")
                             : host::HostResult<std::string>(std::unexpected(folder.error()));
    if (!made)
      return std::unexpected(fmt::format("Could not create mountpoint {}: {}",
                                         host::to_valid_utf8((temp / "Vandrel-Mount-*").native()),
                                         made.error().message));
    target = temp / *made;
  }
  // This text, with invalid UTF-8 replaced, is used only for the reply; rclone, the tools and the
  // registry get the native path.
  const std::string target_text = host::to_valid_utf8(target.native());

  // RCLONE_CONFIG=/dev/null keeps any user configuration out of the mount. The ":webdav:" remote
  // given to rclone below takes its URL from RCLONE_WEBDAV_URL.
  std::vector<std::string> environment = {"RCLONE_CONFIG=/dev/null", "RCLONE_WEBDAV_URL=" + url};
  if (with_credentials) {
    // The token goes to "obscure -" on standard input as one line ending in a newline, so it never
    // appears among the arguments.
    const auto obscured = run(ProgramRequest{
        .path = std::string(kRclonePath), .args = {"obscure", "-"}, .environment = {}, .input = *token + "\n"});
    if (!obscured) return std::unexpected(fmt::format("Failed to invoke rclone: {}", obscured.error()));
    if (!obscured->output.success())
      return std::unexpected(fmt::format("rclone obscure failed: {}", tool_text(obscured->err)));
    environment.push_back("RCLONE_WEBDAV_USER=" + *user);
    // Surrounding white space, such as a trailing newline in obscure's output, is trimmed before
    // the value becomes the password variable.
    environment.push_back("RCLONE_WEBDAV_PASS=" + std::string(host::trim_white_space(obscured->output.out)));
  }
  // rclone runs in the foreground as our child, so that it can be ended with
  // the drive. The mount point is absolute, so it is never taken for an
  // option.
  const auto started = run(ProgramRequest{.path = std::string(kRclonePath),
                                          .args = {"mount", "--read-only", ":webdav:", target.native()},
                                          .environment = std::move(environment),
                                          .input = {},
                                          .background = true});
  // For a background request, success only means rclone was started; its output holds the process
  // id.
  if (!started) return std::unexpected(fmt::format("Failed to invoke rclone mount: {}", started.error()));
  if (!started->output.success())
    return std::unexpected(fmt::format("rclone mount failed: {}", tool_text(started->err)));
  pid_t pid = 0;
  const std::string& pid_text = started->output.out;
  // A reply that does not start with a decimal number leaves pid at 0. has_ended and detach_mount
  // then neither wait for nor signal any process.
  if (std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid).ec != std::errc{}) pid = 0;
  // Built before the wait, so the same record undoes a failed attach and is kept on success.
  const AttachedMount attached{.url = url, .target = target.native(), .pid = pid};

  // Success only once the folder answers a listing; anything less is undone.
  if (auto listed = wait_until_listed(url, target.native(), pid, with_credentials, run); !listed) {
    // Unmounts whatever got mounted, ends rclone and reaps it; the mount point folder itself is
    // left in place.
    detach_mount(attached);
    return std::unexpected(std::move(listed).error());
  }
  // Added only after the listing succeeds, so a failed attach never enters the registry.
  registry.add(attached);

  // The drive is mounted whether or not a file manager shows it.
  [[maybe_unused]] const auto opened =
      run(ProgramRequest{.path = std::string(kXdgOpenPath), .args = {target.native()}, .environment = {}, .input = {}});
  // The xdg-open request above is not a background one, so the runner waits for it to return
  // before this reply is built.
  return OsMountResult{.mounted = true,
                       .target = target_text,
                       .message = fmt::format("Mounted read-only APFS virtual drive at {}", target_text)};
}

// Uses the application-wide registry, which detaches this mount along with the others when it is
// destroyed at exit.
std::expected<OsMountResult, std::string> attach_webdav_to_os(const std::string& url,
                                                              const std::optional<std::string>& mount_point,
                                                              const std::optional<std::string>& user,
                                                              const std::optional<std::string>& token,
                                                              const ProgramRunner& run) {
  return attach_webdav_to_os(url, mount_point, user, token, run, attached_mounts());
}

// Runs the real programs through run_program.
std::expected<OsMountResult, std::string> attach_webdav_to_os(const std::string& url,
                                                              const std::optional<std::string>& mount_point,
                                                              const std::optional<std::string>& user,
                                                              const std::optional<std::string>& token) {
  return attach_webdav_to_os(url, mount_point, user, token, run_program);
}

}  // namespace vandrel::os
