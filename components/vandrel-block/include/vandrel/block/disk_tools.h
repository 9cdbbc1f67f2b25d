#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/host/child_process.h"

namespace vandrel::block {

// One run of a system tool: an absolute path and a fixed argument list.
struct ToolRequest {
  std::string path;
  std::vector<std::string> args;
};

// Its output, or why it could not be started.
using ToolResult = std::expected<host::ChildOutput, std::string>;
using ToolRunner = std::function<ToolResult(const ToolRequest&)>;

inline constexpr std::string_view kDiskutilPath = "/usr/sbin/diskutil";
inline constexpr std::string_view kIoregPath = "/usr/sbin/ioreg";

// Answers a tool request the way this platform can. On macOS the tool itself
// runs (with the helper time-out). Elsewhere the disk-list and media-registry
// requests that disk discovery makes are answered in process with property
// lists of the same shape built from the kernel's own device tables; any other
// request runs the named program.
[[nodiscard]] ToolResult run_system_tool(const ToolRequest& request);

}  // namespace vandrel::block
