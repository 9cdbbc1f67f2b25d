// vprobe space: where the bytes below PATH go, as a JSON object.

#include "apfs_source.h"
#include "json_output.h"
#include "probe.h"
#include "vandrel/core/features/space.h"

namespace vandrel::probe {
namespace {

int space_command(std::span<const std::string> args) {
  // parse_volume_args takes out --snapshot NAME. Exactly SOURCE, VOLUME and PATH must remain, or
  // the usage line is printed with status 1.
  const auto parsed = parse_volume_args(args);
  if (!parsed || parsed->positional.size() != 3)
    return fail("usage: vprobe space SOURCE VOLUME PATH [--snapshot NAME]");
  const auto& positional = parsed->positional;
  const auto opened = open_probe_volume(positional[0], positional[1], parsed->snapshot);
  if (!opened) return fail(opened.error());
  const auto report = core::analyze_space(*opened->volume, positional[2]);
  // A space-analysis failure holds a typed error, shown through message(); the open error is
  // passed to fail as it is.
  if (!report) return fail(report.error().message());
  return print_json(*report);
}

}  // namespace

VANDREL_PROBE_COMMAND("space", "space SOURCE VOLUME PATH [--snapshot NAME]", space_command);

}  // namespace vandrel::probe
