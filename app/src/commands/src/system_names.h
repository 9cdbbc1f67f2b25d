#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vandrel::app {

// The running system's name in lower case ("linux") and its machine
// ("x86_64", "aarch64"), as the kernel reports them.
[[nodiscard]] std::string system_os_name();
[[nodiscard]] std::string system_machine_name();

// Whether a regular file of this name lies in a folder of PATH (an empty
// entry is the current folder; links are followed; no permission is
// examined). False when PATH is not set.
[[nodiscard]] bool command_exists(std::string_view name);

// What this machine offers for reaching volumes, for the information screen.
struct EnvironmentCapabilities {
  std::string os;
  std::string arch;
  bool webdav_supported = true;
  std::optional<std::string> native_mount_tool;
  bool fuse_available = false;
  bool winfsp_available = false;
  bool apfs_fuse_available = false;
  std::string mount_guidance;
};

// Computed afresh at each call; never fails.
[[nodiscard]] EnvironmentCapabilities environment_capabilities();

}  // namespace vandrel::app
