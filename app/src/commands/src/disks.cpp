// The disk list and the application's information.
#include "command_bodies.h"
#include "reply_json.h"
#include "vandrel/host/try.h"
#include "vandrel/os/capabilities.h"
#include "vandrel/version.h"

namespace vandrel::app::commands {

// When "force" is absent it counts as false.
std::expected<Body, std::string> discover_disks(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::optional<bool> force = VANDREL_TRY(args.optional_bool("force"));
  // The body holds the shared state rather than a session copy, so it does not need a
  // clone_session to succeed.
  return [state, force = force.value_or(false)]() -> BodyResult { return reply_of(state->discover_disks(force)); };
}

// This reads no arguments and no state; the reply is built only when the body runs.
std::expected<Body, std::string> get_app_info(const ArgReader& /*args*/, const std::shared_ptr<AppState>& /*state*/) {
  return []() -> BodyResult {
    return reply_of(
        AppInfo{.version = kAppVersion, .build = kAppBuild, .capabilities = os::environment_capabilities()});
  };
}

}  // namespace vandrel::app::commands
