// vprobe ls: a directory listing as a JSON array of entries.
#include <cstdio>

#include "apfs_source.h"
#include "probe.h"
#include "vandrel/core/volume/json.h"

namespace vandrel::probe {
namespace {

int ls_command(std::span<const std::string> args) {
  const auto parsed = parse_volume_args(args);
  if (!parsed || parsed->positional.size() != 3) return fail("usage: vprobe ls SOURCE VOLUME PATH [--snapshot NAME]");
  const auto& positional = parsed->positional;
  const auto opened = open_probe_volume(positional[0], positional[1], parsed->snapshot);
  if (!opened) return fail(opened.error());
  const auto entries = opened->volume->list_dir(positional[2]);
  if (!entries) return fail(entries.error().message());
  // The array is written one entry at a time, as dump(2) would write it
  // whole: a wide folder's JSON never sits in memory at once.
  if (entries->empty()) {
    std::puts("[]");
    return 0;
  }
  std::fputs("[\n", stdout);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const std::string text = core::json_of((*entries)[i]).dump(2);
    std::fputs("  ", stdout);
    for (const char c : text) {
      std::fputc(c, stdout);
      if (c == '\n') std::fputs("  ", stdout);
    }
    std::fputs(i + 1 < entries->size() ? ",\n" : "\n", stdout);
  }
  std::puts("]");
  return 0;
}

}  // namespace

VANDREL_PROBE_COMMAND("ls", "ls SOURCE VOLUME PATH [--snapshot NAME]", ls_command);

}  // namespace vandrel::probe
