// vprobe stat: the details of one path as a JSON object.
#include <cstdio>

#include "apfs_source.h"
#include "probe.h"
#include "vandrel/core/volume/json.h"

namespace vandrel::probe {
namespace {

int stat_command(std::span<const std::string> args) {
  if (args.size() != 3) return fail("usage: vprobe stat SOURCE VOLUME PATH");
  const auto opened = open_probe_volume(args[0], args[1]);
  if (!opened) return fail(opened.error());
  const auto details = opened->volume->stat(args[2]);
  if (!details) return fail(details.error().message());
  std::puts(core::json_of(*details).dump(2).c_str());
  return 0;
}

}  // namespace

VANDREL_PROBE_COMMAND("stat", "stat SOURCE VOLUME PATH", stat_command);

}  // namespace vandrel::probe
