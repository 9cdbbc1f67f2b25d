// vprobe snaps: a volume's snapshots as a JSON array, newest first.

#include "apfs_source.h"
#include "json_output.h"
#include "probe.h"
#include "vandrel/core/features/snapshots.h"

namespace vandrel::probe {
namespace {

int snaps_command(std::span<const std::string> args) {
  if (args.size() != 2) return fail("usage: vprobe snaps SOURCE VOLUME");
  const auto opened = open_probe_volume(args[0], args[1]);
  if (!opened) return fail(opened.error());
  return print_json(core::list_snapshots(*opened->volume));
}

}  // namespace

VANDREL_PROBE_COMMAND("snaps", "snaps SOURCE VOLUME", snaps_command);

}  // namespace vandrel::probe
