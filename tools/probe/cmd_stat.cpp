// vprobe stat: the details of a path as a JSON object.

#include "apfs_source.h"
#include "json_output.h"
#include "probe.h"

namespace vandrel::probe {
namespace {

// Several paths give their details in turn, one document each; a path that
// cannot be read gives its error and the rest are still read.
int stat_command(std::span<const std::string> args) {
  const auto parsed = parse_volume_args(args);
  if (!parsed || parsed->positional.size() < 3)
    return fail("usage: vprobe stat SOURCE VOLUME PATH... [--snapshot NAME]");
  const auto& positional = parsed->positional;
  const auto opened = open_probe_volume(positional[0], positional[1], parsed->snapshot);
  if (!opened) return fail(opened.error());
  int status = 0;
  for (const auto& path : std::span(positional).subspan(2)) {
    const auto details = opened->volume->stat(path);
    const int one = details ? print_json(*details) : fail(details.error().message());
    if (one != 0) status = one;
  }
  return status;
}

}  // namespace

VANDREL_PROBE_COMMAND("stat", "stat SOURCE VOLUME PATH... [--snapshot NAME]", stat_command);

}  // namespace vandrel::probe
