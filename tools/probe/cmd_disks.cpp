// vprobe disks: the machine's disks as disk discovery reports them, as JSON.

#include "json_output.h"
#include "probe.h"
#include "vandrel/block/discovery.h"

namespace vandrel::probe {
namespace {

int disks_command(std::span<const std::string> args) {
  if (!args.empty()) return fail("usage: vprobe disks");
  // Texts are valid UTF-8 already; replace anyway rather than fail.
  return print_json(block::discover_macos(), app::InvalidUtf8::replace);
}

}  // namespace

VANDREL_PROBE_COMMAND("disks", "disks", disks_command);

}  // namespace vandrel::probe
