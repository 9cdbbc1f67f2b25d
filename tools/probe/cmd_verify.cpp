// vprobe verify: the integrity report of a source's container as one JSON
// object. Exit status 0 whether or not the container is healthy; the report
// says which.

#include "json_output.h"
#include "probe.h"
#include "vandrel/core/features/verify.h"
#include "vandrel/core/volume/session.h"

namespace vandrel::probe {
namespace {

int verify_command(std::span<const std::string> args) {
  if (args.size() != 1) return fail("usage: vprobe verify SOURCE");
  const auto session = core::ApfsSession::open(args[0]);
  if (!session) return fail(session.error().message());
  return print_json(core::verify_container(*(*session)->container()));
}

}  // namespace

VANDREL_PROBE_COMMAND("verify", "verify SOURCE", verify_command);

}  // namespace vandrel::probe
