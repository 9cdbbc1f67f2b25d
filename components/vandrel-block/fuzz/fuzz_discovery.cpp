// libFuzzer target: disk discovery over tool outputs taken from the input.
// NUL bytes split it into the answers to the disk list, the physical and the
// external disk lists and the media registry, in that order; a request with no
// part left counts as a tool that could not be started.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/block/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vandrel::block;
  std::vector<std::string_view> parts;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (parts.size() < 4 && !rest.empty()) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    parts.push_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  const auto answer = [&parts](std::size_t index) -> ToolResult {
    if (index >= parts.size()) return std::unexpected(std::string("not started"));
    return vandrel::host::ChildOutput{.exit_status = 0, .timed_out = false, .out = std::string(parts[index])};
  };
  const ToolRunner run = [&answer](const ToolRequest& request) -> ToolResult {
    if (request.path == kIoregPath) return answer(3);
    if (request.args.size() == 2) return answer(0);
    return answer(request.args.back() == "physical" ? 1 : 2);
  };
  (void)discover_disks(run);
  return 0;
}
