#include "system_names.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vandrel::app {

std::string system_os_name() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  std::string os(names.sysname);
  std::ranges::transform(os, os.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return os;
}

std::string system_machine_name() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  return names.machine;
}

bool command_exists(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    const std::string candidate = folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

EnvironmentCapabilities environment_capabilities() {
  EnvironmentCapabilities capabilities;
  capabilities.os = system_os_name();
  capabilities.arch = system_machine_name();
  // The drives are served on every system; attaching one to the system's
  // file manager has no tool here yet, so none is named.
  capabilities.webdav_supported = true;
  capabilities.fuse_available = command_exists("fusermount3") || command_exists("fusermount");
  capabilities.winfsp_available = false;
  capabilities.apfs_fuse_available = command_exists("apfs-fuse");
  capabilities.mount_guidance =
      "This system has no native APFS driver: serve a volume as a read-only localhost WebDAV virtual drive and open "
      "its address with any WebDAV client (file manager, gio, rclone, cadaver).";
  return capabilities;
}

}  // namespace vandrel::app
