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

// Runs a system tool (with the helper time-out). Where the disk tools do not
// exist (everywhere but macOS) a request for them fails as a tool that could
// not be started; any other request runs the named program.
[[nodiscard]] ToolResult run_system_tool(const ToolRequest& request);

}  // namespace vandrel::block
