// vprobe export: a file or folder of a volume copied into a host folder; the
// ExportReport as JSON on stdout. SIGINT or SIGTERM cancels the export
// cleanly (between entries and between chunks), leaving no temporary file.
#include <csignal>

#include "apfs_source.h"
#include "json_output.h"
#include "probe.h"
#include "vandrel/core/features/export.h"

namespace vandrel::probe {
namespace {

core::CancelFlag cancel_requested{false};

extern "C" void request_cancel(int) { cancel_requested.store(true); }

int export_command(std::span<const std::string> args) {
  constexpr std::string_view kUsage = "usage: vprobe export SOURCE VOLUME PATH DEST [--sha256] [--snapshot NAME]";
  const auto parsed = parse_volume_args(args);
  if (!parsed) return fail(parsed.error());
  std::vector<std::string> positional;
  bool verify = false;
  for (const std::string& arg : parsed->positional) {
    if (arg == "--sha256") {
      verify = true;
    } else if (arg.starts_with("--")) {
      return fail(kUsage);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 4) return fail(kUsage);
  const auto opened = open_probe_volume(positional[0], positional[1], parsed->snapshot);
  if (!opened) return fail(opened.error());
  static_assert(core::CancelFlag::is_always_lock_free);
  std::signal(SIGINT, request_cancel);
  std::signal(SIGTERM, request_cancel);
  const auto report = core::export_path(*opened->volume, positional[2], positional[3], verify, &cancel_requested);
  if (!report) return fail(report.error().message());
  return print_json(*report);
}

}  // namespace

VANDREL_PROBE_COMMAND("export", "export SOURCE VOLUME PATH DEST [--sha256] [--snapshot NAME]", export_command);

}  // namespace vandrel::probe
