#include "vandrel/block/disk_tools.h"

namespace vandrel::block {

ToolResult run_system_tool(const ToolRequest& request) {
#if !defined(__APPLE__)
  // Discovery reads the kernel's tables itself here (discover_macos); what
  // else asks for these tools (snapshot lists, volume checks) has no
  // equivalent.
  if (request.path == kDiskutilPath || request.path == kIoregPath)
    return std::unexpected(request.path + " is not available on this system");
#endif
  return host::run_child(request.path, request.args);
}

}  // namespace vandrel::block
