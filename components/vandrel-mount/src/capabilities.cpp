#include "vandrel/mount/capabilities.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace vandrel::mount {

bool command_exists(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view piece = rest.substr(0, colon);
    const std::string candidate = piece.empty() ? name : std::string(piece) + "/" + name;
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

EnvironmentCapabilities environment_capabilities(const std::string& fuse_device) {
  EnvironmentCapabilities caps;
  struct utsname machine {};
  if (::uname(&machine) == 0) {
    caps.os = machine.sysname;
    std::transform(caps.os.begin(), caps.os.end(), caps.os.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    caps.arch = machine.machine;
  }
  caps.native_mount_tool = std::string(kNativeMountTool);
  struct stat status {};
  caps.fuse_available = command_exists("fusermount3") || command_exists("fusermount") ||
                        ::stat(fuse_device.c_str(), &status) == 0;
  caps.apfs_fuse_available = command_exists("apfs-fuse");
  caps.mount_guidance = std::string(caps.fuse_available ? kGuidanceWithFuse : kGuidanceWithoutFuse);
  return caps;
}

}  // namespace vandrel::mount
