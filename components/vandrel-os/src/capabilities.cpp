// What this machine offers for attaching drives and ejecting disks.
#include "vandrel/os/capabilities.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace vandrel::os {
namespace {

// stat follows links, so a link to a regular file counts; a dangling link or a folder does not.
bool is_regular_file(const std::string& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

bool command_exists(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view piece = rest.substr(0, colon);
    // An empty piece, as in "::" or a leading ':', tries the bare name, which resolves against the
    // current folder.
    if (is_regular_file(piece.empty() ? name : std::string(piece) + "/" + name)) return true;
    // Tested after the piece is tried, so the text after the last colon is searched too.
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

EnvironmentCapabilities environment_capabilities(const CapabilityProbe& probe) {
  EnvironmentCapabilities caps;
  struct utsname machine{};
  // When uname fails, os and arch stay empty.
  if (::uname(&machine) == 0) {
    caps.os = machine.sysname;
    std::transform(caps.os.begin(), caps.os.end(), caps.os.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    caps.arch = machine.machine;
  }
  const bool rclone = is_regular_file(probe.rclone);
  struct stat status{};
  caps.fuse_available =
      command_exists("fusermount3") || command_exists("fusermount") || ::stat(probe.fuse_device.c_str(), &status) == 0;
  if (rclone) caps.native_mount_tool = std::string(kNativeMountTool);
  caps.apfs_fuse_available = command_exists("apfs-fuse");
  if (!rclone) caps.missing_tools.emplace_back("rclone");
  if (!caps.fuse_available) caps.missing_tools.emplace_back("FUSE");
  const bool udisksctl = is_regular_file(probe.udisksctl);
  if (!udisksctl) caps.missing_tools.emplace_back("udisksctl");
  // The ready guidance needs both rclone and FUSE. The eject sentence begins with a space, so it
  // can be appended directly when udisksctl is absent.
  caps.mount_guidance = std::string(rclone && caps.fuse_available ? kGuidanceReady : kGuidanceCannotAttach);
  if (!udisksctl) caps.mount_guidance += kGuidanceCannotEject;
  return caps;
}

}  // namespace vandrel::os
