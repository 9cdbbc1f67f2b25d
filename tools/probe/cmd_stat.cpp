// vprobe stat: the details of one path as a JSON object.

#include "apfs_source.h"
#include "json_output.h"
#include "probe.h"

namespace vandrel::probe {
namespace {

int stat_command(std::span<const std::string> args) {
  const auto parsed = parse_volume_args(args);
  if (!parsed || parsed->positional.size() != 3) return fail("usage: vprobe stat SOURCE VOLUME PATH [--snapshot NAME]");
  const auto& positional = parsed->positional;
  const auto opened = open_probe_volume(positional[0], positional[1], parsed->snapshot);
  if (!opened) return fail(opened.error());
  const auto details = opened->volume->stat(positional[2]);
  if (!details) return fail(details.error().message());
  return print_json(*details);
}

}  // namespace

VANDREL_PROBE_COMMAND("stat", "stat SOURCE VOLUME PATH [--snapshot NAME]", stat_command);

}  // namespace vandrel::probe
