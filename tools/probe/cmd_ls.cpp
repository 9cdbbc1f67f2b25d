// vprobe ls: a directory listing as a JSON array of entries.
#include "apfs_source.h"
#include "json_output.h"
#include "probe.h"

namespace vandrel::probe {
namespace {

// Takes exactly SOURCE, VOLUME and PATH. "--snapshot NAME" may appear anywhere among them, because
// parse_volume_args removes it first.
int ls_command(std::span<const std::string> args) {
  const auto parsed = parse_volume_args(args);
  if (!parsed || parsed->positional.size() != 3) return fail("usage: vprobe ls SOURCE VOLUME PATH [--snapshot NAME]");
  const auto& positional = parsed->positional;
  const auto opened = open_probe_volume(positional[0], positional[1], parsed->snapshot);
  if (!opened) return fail(opened.error());
  // The listing comes from the snapshot view when a name was given, and from the live volume
  // otherwise.
  const auto entries = opened->volume->list_dir(positional[2]);
  if (!entries) return fail(entries.error().message());
  return print_entries(*entries);
}

}  // namespace

// Registers the command under "ls" with its usage text.
VANDREL_PROBE_COMMAND("ls", "ls SOURCE VOLUME PATH [--snapshot NAME]", ls_command);

}  // namespace vandrel::probe
