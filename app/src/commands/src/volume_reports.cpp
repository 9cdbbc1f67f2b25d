// Snapshots, space, integrity and export: each reads the volume as stored,
// never what is staged.
#include "command_bodies.h"
#include "reply_json.h"
#include "source_session.h"
#include "vandrel/host/try.h"

namespace vandrel::app::commands {

// Arguments are read and the session cloned before the body is built, so a bad argument or no open
// source fails at once; the body runs later.
std::expected<Body, std::string> list_apfs_snapshots(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  // The body owns its copy of the session, which keeps the source alive even if it is closed
  // before the body runs.
  return [session = std::move(session), volume_index]() -> BodyResult {
    return reply_of(VANDREL_TRY(session->list_snapshots(volume_index)));
  };
}

std::expected<Body, std::string> analyze_apfs_space(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string start = VANDREL_TRY(args.text("startPath"));
  // When no snapshot is given, the analysis reads the live volume.
  std::optional<std::string> snapshot = VANDREL_TRY(args.optional_text("snapshot"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, start = std::move(start),
          snapshot = std::move(snapshot)]() -> BodyResult {
    return reply_of(VANDREL_TRY(session->analyze_space(volume_index, start, snapshot)));
  };
}

std::expected<Body, std::string> verify_apfs_integrity(const ArgReader& /*args*/,
                                                       const std::shared_ptr<AppState>& state) {
  ActiveSession session = VANDREL_TRY(state->clone_session());
  // verify_integrity answers with a report and no error text, so it goes straight into the reply
  // without VANDREL_TRY.
  return [session = std::move(session)]() -> BodyResult { return reply_of(session->verify_integrity()); };
}

std::expected<Body, std::string> export_apfs_path(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string path = VANDREL_TRY(args.text("apfsPath"));
  // The destination is read as a host path, while apfsPath stays a plain text handed to the
  // source.
  std::string destination = VANDREL_TRY(args.host_path("destDir"));
  const bool verify = VANDREL_TRY(args.boolean("verifySha256"));
  std::optional<std::string> snapshot = VANDREL_TRY(args.optional_text("snapshot"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, path = std::move(path), destination = std::move(destination),
          verify, snapshot = std::move(snapshot)]() -> BodyResult {
    // verify picks whether the export checks SHA-256 digests.
    return reply_of(VANDREL_TRY(session->export_path(volume_index, path, destination, verify, snapshot)));
  };
}

}  // namespace vandrel::app::commands
