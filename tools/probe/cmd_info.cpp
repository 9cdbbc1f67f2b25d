// vprobe info: the summary of an opened source as one JSON object.

#include "json_output.h"
#include "probe.h"
#include "vandrel/core/volume/session.h"

namespace vandrel::probe {
namespace {

int info_command(std::span<const std::string> args) {
  if (args.size() != 1) return fail("usage: vprobe info SOURCE");
  const auto session = core::ApfsSession::open(args[0]);
  if (!session) return fail(session.error().message());
  return print_json((*session)->summary());
}

}  // namespace

VANDREL_PROBE_COMMAND("info", "info SOURCE", info_command);

}  // namespace vandrel::probe
