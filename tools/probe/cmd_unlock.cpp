// vprobe unlock: unlocks a volume with the passphrase in a file and prints the
// container summary that follows, in which the volume shows as unlocked.

#include "json_output.h"
#include "passphrase.h"
#include "probe.h"
#include "vandrel/core/volume/session.h"

namespace vandrel::probe {
namespace {

int unlock_command(std::span<const std::string> args) {
  std::uint64_t index = 0;
  if (args.size() != 2 || !parse_u64(args[1], index) || !has_passphrase_file())
    return fail("usage: vprobe unlock SOURCE VOLUME --passphrase-file FILE");
  const auto session = core::ApfsSession::open(args[0]);
  if (!session) return fail(session.error().message());
  const auto& container = (*session)->container();
  if (const auto unlocked = unlock_if_asked(*container, index); !unlocked) return fail(unlocked.error());
  return print_json(container->summary());
}

}  // namespace

VANDREL_PROBE_COMMAND("unlock", "unlock SOURCE VOLUME --passphrase-file FILE", unlock_command);

}  // namespace vandrel::probe
