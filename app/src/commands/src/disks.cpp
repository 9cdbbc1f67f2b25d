// The disk list and the application's information.
#include "command_bodies.h"
#include "reply_json.h"
#include "vandrel/host/try.h"
#include "vandrel/mount/capabilities.h"
#include "vandrel/version.h"

namespace vandrel::app::commands {

std::expected<Body, std::string> discover_disks(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::optional<bool> force = VANDREL_TRY(args.optional_bool("force"));
  return [state, force = force.value_or(false)]() -> BodyResult { return json_of(state->discover_disks(force)); };
}

std::expected<Body, std::string> get_app_info(const ArgReader& /*args*/, const std::shared_ptr<AppState>& /*state*/) {
  return []() -> BodyResult {
    const mount::EnvironmentCapabilities found = mount::environment_capabilities();
    Json capabilities;
    capabilities["os"] = found.os;
    capabilities["arch"] = found.arch;
    capabilities["webdavSupported"] = found.webdav_supported;
    capabilities["nativeMountTool"] = found.native_mount_tool ? Json(*found.native_mount_tool) : Json(nullptr);
    capabilities["fuseAvailable"] = found.fuse_available;
    capabilities["winfspAvailable"] = found.winfsp_available;
    capabilities["apfsFuseAvailable"] = found.apfs_fuse_available;
    capabilities["mountGuidance"] = found.mount_guidance;
    capabilities["missingTools"] = found.missing_tools;
    Json info;
    info["version"] = kAppVersion;
    info["build"] = kAppBuild;
    info["capabilities"] = std::move(capabilities);
    return info;
  };
}

}  // namespace vandrel::app::commands
