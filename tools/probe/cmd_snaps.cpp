// vprobe snaps: a volume's snapshots as a JSON array, newest first.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "apfs_source.h"
#include "probe.h"
#include "vandrel/core/features/snapshots.h"

namespace vandrel::probe {
namespace {

int snaps_command(std::span<const std::string> args) {
  if (args.size() != 2) return fail("usage: vprobe snaps SOURCE VOLUME");
  const auto opened = open_probe_volume(args[0], args[1]);
  if (!opened) return fail(opened.error());
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& snapshot : core::list_snapshots(*opened->volume)) array.push_back(core::json_of(snapshot));
  std::puts(array.dump(2).c_str());
  return 0;
}

}  // namespace

VANDREL_PROBE_COMMAND("snaps", "snaps SOURCE VOLUME", snaps_command);

}  // namespace vandrel::probe
