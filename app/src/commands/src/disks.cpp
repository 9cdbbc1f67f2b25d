// The disk list and the application's information.
#include "command_bodies.h"
#include "reply_json.h"
#include "vandrel/host/try.h"

namespace vandrel::app::commands {

std::expected<Body, std::string> discover_disks(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::optional<bool> force = VANDREL_TRY(args.optional_bool("force"));
  return [state, force = force.value_or(false)]() -> BodyResult { return json_of(state->discover_disks(force)); };
}

std::expected<Body, std::string> get_app_info(const ArgReader& /*args*/, const std::shared_ptr<AppState>& /*state*/) {
  return failing_body(not_available("The environment's capability report"));
}

}  // namespace vandrel::app::commands
