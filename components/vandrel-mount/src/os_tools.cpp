#include "vandrel/mount/os_tools.h"

#include <fmt/format.h>

#include "vandrel/host/utf8.h"

namespace vandrel::mount {

std::expected<host::ChildCapture, std::string> run_program(const ProgramRequest& request) {
  return host::run_child_with(request.path, request.args,
                              host::ChildOptions{.environment = request.environment,
                                                 .capture_error = true,
                                                 .input = request.input,
                                                 .timeout = std::nullopt,
                                                 .max_output = host::kMaxChildOutput});
}

std::string tool_text(const std::string& output) {
  return std::string(host::trim_white_space(host::to_valid_utf8(output)));
}

std::expected<void, std::string> require_absolute(const std::filesystem::path& path, std::string_view what) {
  if (path.is_absolute()) return {};
  return std::unexpected(fmt::format("{} must be an absolute path, not '{}'.", what, host::to_valid_utf8(path.native())));
}

}  // namespace vandrel::mount
