#pragma once

#include <optional>
#include <string>

namespace vandrel::mount {

// What the machine offers for reaching drives, for the information screen.
struct EnvironmentCapabilities {
  std::string os;    // the running kernel's name in lower case, "linux" here
  std::string arch;  // the machine's architecture, "x86_64" or "aarch64"
  bool webdav_supported = true;
  std::optional<std::string> native_mount_tool;
  bool fuse_available = false;
  bool winfsp_available = false;
  bool apfs_fuse_available = false;
  std::string mount_guidance;
};

inline constexpr std::string_view kNativeMountTool = "rclone mount / udisksctl";
inline constexpr std::string_view kGuidanceWithFuse =
    "Linux attaches the zero-driver localhost WebDAV virtual drive read-only with rclone over FUSE "
    "(or use gio mount dav://127.0.0.1:PORT/).";
inline constexpr std::string_view kGuidanceWithoutFuse =
    "FUSE is not available: install fuse3 to attach the localhost WebDAV virtual drive, or open its URL in a "
    "WebDAV client (gio mount dav://127.0.0.1:PORT/).";

// Whether `name` is a regular file (links followed) in one of the folders of
// PATH, tried in order; an empty piece stands for the current folder. No
// permission bit is looked at; an unset PATH gives false.
[[nodiscard]] bool command_exists(const std::string& name);

// The report for this machine; never fails. FUSE counts as present when
// "fusermount3" or "fusermount" is on PATH, or else when `fuse_device`
// exists (of any type).
[[nodiscard]] EnvironmentCapabilities environment_capabilities(const std::string& fuse_device = "/dev/fuse");

}  // namespace vandrel::mount
