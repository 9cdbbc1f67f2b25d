// The overlay as a whole: its summary, writing it out, discarding it. Only a
// raw source has one; a mounted source's changes are already on the volume.
#include "command_bodies.h"
#include "reply_json.h"
#include "source_session.h"
#include "vandrel/host/try.h"

namespace vandrel::app::commands {

std::expected<Body, std::string> get_overlay_summary(const ArgReader& /*args*/,
                                                     const std::shared_ptr<AppState>& state) {
  // Without an open source, or with a mounted one, there is no overlay: null,
  // never an error.
  auto session = state->clone_session();
  if (!session) return [] { return null_reply(); };
  return [session = std::move(*session)]() -> BodyResult { return reply_of(session->overlay_summary()); };
}

std::expected<Body, std::string> apply_overlay_to_dir(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  std::string destination = VANDREL_TRY(args.host_path("destDir"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), destination = std::move(destination)]() -> BodyResult {
    return count_reply(VANDREL_TRY(session->apply_overlay(destination)));
  };
}

std::expected<Body, std::string> clear_overlay(const ArgReader& /*args*/, const std::shared_ptr<AppState>& state) {
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session)]() -> BodyResult {
    session->clear_overlay();
    return null_reply();
  };
}

}  // namespace vandrel::app::commands
