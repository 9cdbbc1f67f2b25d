#pragma once

#include <expected>
#include <optional>
#include <string>

#include "vandrel/os/attached_mounts.h"
#include "vandrel/os/os_tools.h"

namespace vandrel::os {

inline constexpr std::string_view kRclonePath = "/usr/bin/rclone";
inline constexpr std::string_view kXdgOpenPath = "/usr/bin/xdg-open";
inline constexpr std::string_view kMountpointPath = "/usr/bin/mountpoint";
inline constexpr std::string_view kLsPath = "/usr/bin/ls";

// The reply of a successful attach.
struct OsMountResult {
  bool mounted = true;
  std::string target;   // the mount point
  std::string message;  // "Mounted read-only APFS virtual drive at {}"
};

// Mounts a running drive read-only with "rclone mount" through FUSE and opens
// the mount point in the file manager (xdg-open, outcome ignored).
//
// rclone runs as our child process. The attach succeeds only once the mount
// point is mounted ("mountpoint -q") and answers a listing ("ls -A"); when
// rclone ends first, the mount does not appear in time or the listing fails
// (a drive that needs a token and got none), the mount is undone, rclone is
// ended and the error says why. A successful mount joins the application's
// registry (attached_mounts), which detaches it when its drive stops, its
// source closes or the application exits.
//
// The URL must be exactly "http://127.0.0.1:PORT" with an optional path of
// plain URL characters: no user part, query, fragment, white space or
// anything else that could reach rclone as more than a URL. The mount point
// is the given folder (created with its parents) or a new private folder
// (mode 0700) in the temporary directory. The URL, the user name and the
// token reach rclone only through its environment (the token obscured by
// "rclone obscure -" reading standard input), never through a command line,
// which every user of the machine can read.
[[nodiscard]] std::expected<OsMountResult, std::string> attach_webdav_to_os(
    const std::string& url, const std::optional<std::string>& mount_point, const std::optional<std::string>& user,
    const std::optional<std::string>& token);

// The same with the programs run by `run`.
[[nodiscard]] std::expected<OsMountResult, std::string> attach_webdav_to_os(
    const std::string& url, const std::optional<std::string>& mount_point, const std::optional<std::string>& user,
    const std::optional<std::string>& token, const ProgramRunner& run);

// The same, keeping the mount in `registry`.
[[nodiscard]] std::expected<OsMountResult, std::string> attach_webdav_to_os(
    const std::string& url, const std::optional<std::string>& mount_point, const std::optional<std::string>& user,
    const std::optional<std::string>& token, const ProgramRunner& run, AttachedMounts& registry);

// Whether `url` is a loopback drive URL as described above.
[[nodiscard]] bool is_loopback_drive_url(std::string_view url);

}  // namespace vandrel::os
