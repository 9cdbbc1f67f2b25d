// The overlay as a whole: its summary, writing it out, discarding it. Only a
// raw source has one; a mounted source's changes are already on the volume.
#include "command_bodies.h"
#include "vandrel/host/try.h"
#include "volume_view.h"

namespace vandrel::app::commands {

std::expected<Body, std::string> get_overlay_summary(const ArgReader& /*args*/, const std::shared_ptr<AppState>& state) {
  // Without an open source, or with a mounted one, there is no overlay: null,
  // never an error.
  auto session = state->clone_session();
  if (!session || session->mounted) return [] { return BodyResult(Json(nullptr)); };
  return [session = std::move(*session)]() -> BodyResult {
    return with_overlay(session, [](const SafeOverlay& overlay) { return overlay_summary(overlay); });
  };
}

std::expected<Body, std::string> apply_overlay_to_dir(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  std::string destination = VANDREL_TRY(args.host_path("destDir"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), destination = std::move(destination)]() -> BodyResult {
    if (session.mounted) return std::unexpected(std::string("Mounted APFS volumes already write directly."));
    // Files whose bytes stay in the volume are streamed from it as they are written.
    const VolumeFileReader reader = container_file_reader(session.raw->container());
    return with_overlay(session, [&](const SafeOverlay& overlay) -> BodyResult {
      return Json(VANDREL_TRY(overlay.apply_to_host_dir(destination, reader)));
    });
  };
}

std::expected<Body, std::string> clear_overlay(const ArgReader& /*args*/, const std::shared_ptr<AppState>& state) {
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session)]() -> BodyResult {
    if (!session.mounted) with_overlay(session, [](SafeOverlay& overlay) { overlay.clear(); });
    return Json(nullptr);
  };
}

}  // namespace vandrel::app::commands
