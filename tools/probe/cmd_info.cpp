// vprobe info: the summary of an opened source as one JSON object.
#include <cstdio>

#include "probe.h"
#include "vandrel/core/volume/json.h"
#include "vandrel/core/volume/session.h"

namespace vandrel::probe {
namespace {

int info_command(std::span<const std::string> args) {
  if (args.size() != 1) return fail("usage: vprobe info SOURCE");
  const auto session = core::ApfsSession::open(args[0]);
  if (!session) return fail(session.error().message());
  std::puts(core::json_of((*session)->summary()).dump(2).c_str());
  return 0;
}

}  // namespace

VANDREL_PROBE_COMMAND("info", "info SOURCE", info_command);

}  // namespace vandrel::probe
