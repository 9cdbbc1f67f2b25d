// Attaching a running drive to the system with rclone over FUSE.
#include "vandrel/mount/attach.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

#include "vandrel/host/host_dir.h"
#include "vandrel/host/utf8.h"

namespace vandrel::mount {
namespace {

// Only plain HTTP on the IPv4 loopback address is accepted, and the port must follow this prefix
// directly.
constexpr std::string_view kUrlPrefix = "http://127.0.0.1:";
constexpr std::string_view kUrlRefused = "Only localhost (127.0.0.1) Vandrel WebDAV URLs are permitted.";

// Letters, digits and a fixed set of punctuation, which leaves out '?', '#', '@', space and all
// bytes above 0x7f, so a query, fragment or user part fails the check.
bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~/%!$&'()*+,;=:").find(c) != std::string_view::npos;
}

// The explicit length 3 keeps the NUL in the set; a plain literal would end the view at it.
bool has_line_break_or_nul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

bool is_loopback_drive_url(std::string_view url) {
  if (!url.starts_with(kUrlPrefix)) return false;
  url.remove_prefix(kUrlPrefix.size());
  const std::size_t digits = std::min(url.find('/'), url.size());
  const std::string_view port = url.substr(0, digits);
  // At most five digits and no leading zero keep stoul from overflowing or throwing; "65536"
  // parses and is refused, "0" and "08080" are refused before parsing.
  if (port.empty() || port.size() > 5 || port.front() == '0' ||
      port.find_first_not_of("0123456789") != std::string_view::npos || std::stoul(std::string(port)) > 65535)
    return false;
  // An empty path, with the URL ending at the port, passes.
  const std::string_view path = url.substr(digits);
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!is_path_char(path[i])) return false;
    // Each '%' needs two hex digits after it; "%4" at the end fails because i + 2 reaches the
    // path's size.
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
                                                              const ProgramRunner& run) {
  // The URL is checked before any folder is made or any program runs.
  if (!is_loopback_drive_url(url)) return std::unexpected(std::string(kUrlRefused));
  // Credentials are used only when a user and a non-empty token are both given; otherwise the
  // mount goes without them.
  const bool with_credentials = user && token && !token->empty();
  if (with_credentials && (has_line_break_or_nul(*user) || has_line_break_or_nul(*token)))
    return std::unexpected(std::string("The drive's user name or token holds a line break."));

  std::filesystem::path target;
  // A given mount point is made absolute and created; without one, a fresh private folder named
  // "Vandrel-Mount-…" is made under the temp directory.
  if (mount_point) {
    std::error_code error;
    target = std::filesystem::absolute(*mount_point, error);
    const auto created = host::HostDir::create(target);
    if (!created)
      return std::unexpected(fmt::format("Could not create mountpoint {}: {}", host::to_valid_utf8(*mount_point),
                                         created.error().message));
  } else {
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    const auto folder = host::HostDir::open(temp);
    const auto made = folder ? folder->make_private_dir("Vandrel-Mount-")
                             : host::HostResult<std::string>(std::unexpected(folder.error()));
    if (!made)
      return std::unexpected(fmt::format("Could not create mountpoint {}: {}",
                                         host::to_valid_utf8((temp / "Vandrel-Mount-*").native()),
                                         made.error().message));
    target = temp / *made;
  }
  // The UTF-8 text serves only messages and the result; rclone and xdg-open get the native path.
  const std::string target_text = host::to_valid_utf8(target.native());

  // Pointing RCLONE_CONFIG at /dev/null keeps any user rclone config out, so the ":webdav:" remote
  // takes its settings only from these variables.
  std::vector<std::string> environment = {"RCLONE_CONFIG=/dev/null", "RCLONE_WEBDAV_URL=" + url};
  if (with_credentials) {
    // The token reaches "rclone obscure -" on standard input rather than as an argument, and the
    // trimmed obscured output becomes the password variable.
    const auto obscured = run(ProgramRequest{.path = std::string(kRclonePath), .args = {"obscure", "-"},
                                             .environment = {}, .input = *token + "\n"});
    if (!obscured) return std::unexpected(fmt::format("Failed to invoke rclone: {}", obscured.error()));
    if (!obscured->output.success())
      return std::unexpected(fmt::format("rclone obscure failed: {}", tool_text(obscured->err)));
    environment.push_back("RCLONE_WEBDAV_USER=" + *user);
    environment.push_back("RCLONE_WEBDAV_PASS=" + std::string(host::trim_white_space(obscured->output.out)));
  }
  // The mount point is absolute, so it can never be taken for an option.
  const auto mounted = run(ProgramRequest{.path = std::string(kRclonePath),
                                          .args = {"mount", "--read-only", "--daemon", ":webdav:", target.native()},
                                          .environment = std::move(environment),
                                          .input = {}});
  // Starting rclone can fail, or rclone can exit with failure; each gives its own message.
  if (!mounted) return std::unexpected(fmt::format("Failed to invoke rclone mount: {}", mounted.error()));
  if (!mounted->output.success())
    return std::unexpected(fmt::format("rclone mount failed: {}", tool_text(mounted->err)));

  // The drive is mounted whether or not a file manager shows it.
  [[maybe_unused]] const auto opened =
      run(ProgramRequest{.path = std::string(kXdgOpenPath), .args = {target.native()}, .environment = {}, .input = {}});
  // The result does not depend on xdg-open, whose outcome is ignored.
  return OsMountResult{.mounted = true,
                       .target = target_text,
                       .message = fmt::format("Mounted read-only APFS virtual drive at {}", target_text)};
}

std::expected<OsMountResult, std::string> attach_webdav_to_os(const std::string& url,
                                                              const std::optional<std::string>& mount_point,
                                                              const std::optional<std::string>& user,
                                                              const std::optional<std::string>& token) {
  // Runs the real programs through run_program.
  return attach_webdav_to_os(url, mount_point, user, token, run_program);
}

}  // namespace vandrel::mount
