// vprobe disks: the machine's disks as disk discovery reports them, as JSON.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "probe.h"
#include "vandrel/block/discovery.h"
#include "vandrel/core/volume/json.h"

namespace vandrel::probe {
namespace {

int disks_command(std::span<const std::string> args) {
  if (!args.empty()) return fail("usage: vprobe disks");
  const nlohmann::ordered_json out = core::json_of(block::discover_macos());
  // Texts are valid UTF-8 already; replace anyway rather than throw.
  const std::string text = out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
  return 0;
}

}  // namespace

VANDREL_PROBE_COMMAND("disks", "disks", disks_command);

}  // namespace vandrel::probe
