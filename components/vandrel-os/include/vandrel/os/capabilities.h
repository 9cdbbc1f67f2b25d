#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vandrel/os/attach.h"
#include "vandrel/os/safe_eject.h"

namespace vandrel::os {

// What the machine offers for reaching drives, for the information screen.
struct EnvironmentCapabilities {
  std::string os;    // the running kernel's name in lower case, "linux" here
  std::string arch;  // the machine's architecture, "x86_64" or "aarch64"
  bool webdav_supported = true;
  std::optional<std::string> native_mount_tool;  // the attach tool, when it is installed
  bool fuse_available = false;
  bool winfsp_available = false;
  bool apfs_fuse_available = false;
  std::string mount_guidance;
  // What attaching or ejecting needs and this machine lacks, in this order:
  // "rclone", "FUSE", "udisksctl".
  std::vector<std::string> missing_tools;
};

inline constexpr std::string_view kNativeMountTool = "rclone mount";
inline constexpr std::string_view kGuidanceReady =
    "Linux attaches the zero-driver localhost WebDAV virtual drive read-only with rclone over FUSE "
    "(or use gio mount dav://127.0.0.1:PORT/).";
inline constexpr std::string_view kGuidanceCannotAttach =
    "Attaching the localhost WebDAV virtual drive needs rclone and FUSE (fuse3); until they are installed, open "
    "its URL in a WebDAV client (gio mount dav://127.0.0.1:PORT/).";
inline constexpr std::string_view kGuidanceCannotEject =
    " Ejecting a disk needs udisksctl (udisks2), which is not installed.";

// Where the report looks for the programs and the device it names; tests
// point these elsewhere.
struct CapabilityProbe {
  std::string rclone = std::string(kRclonePath);
  std::string udisksctl = std::string(kUdisksctlPath);
  std::string fuse_device = "/dev/fuse";
};

// Whether `name` is a regular file (links followed) in one of the folders of
// PATH, tried in order; an empty piece stands for the current folder. No
// permission bit is looked at; an unset PATH gives false.
[[nodiscard]] bool command_exists(const std::string& name);

// The report for this machine; never fails. rclone and udisksctl count as
// present when a regular file lies at the path the attach and the eject run.
// FUSE counts as present when "fusermount3" or "fusermount" is on PATH, or
// else when the FUSE device exists (of any type). The guidance says what
// attaching needs when rclone or FUSE is missing, and that ejecting needs
// udisksctl when it is.
[[nodiscard]] EnvironmentCapabilities environment_capabilities(const CapabilityProbe& probe = {});

}  // namespace vandrel::os
