// Snapshots, space, integrity and export: each reads the volume as stored,
// never the safe overlay; a mounted source answers through its session.
#include <nlohmann/json.hpp>

#include "command_bodies.h"
#include "reply_json.h"
#include "vandrel/core/features/export.h"
#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/features/space.h"
#include "vandrel/core/features/verify.h"
#include "vandrel/host/try.h"
#include "volume_view.h"

namespace vandrel::app::commands {

std::expected<Body, std::string> list_apfs_snapshots(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index]() -> BodyResult {
    if (session.mounted) return json_list(VANDREL_TRY(session.mounted->list_snapshots(volume_index)));
    const auto volume = VANDREL_TRY(open_view(session, volume_index, std::nullopt));
    return json_list(core::list_snapshots(*volume));
  };
}

std::expected<Body, std::string> analyze_apfs_space(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string start = VANDREL_TRY(args.text("startPath"));
  std::optional<std::string> snapshot = VANDREL_TRY(args.optional_text("snapshot"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, start = std::move(start),
          snapshot = std::move(snapshot)]() -> BodyResult {
    if (session.mounted) return json_of(VANDREL_TRY(session.mounted->analyze_space(volume_index, start)));
    const auto volume = VANDREL_TRY(open_view(session, volume_index, snapshot));
    auto report = core::analyze_space(*volume, start);
    if (!report) return std::unexpected(report.error().message());
    return json_of(*report);
  };
}

std::expected<Body, std::string> verify_apfs_integrity(const ArgReader& /*args*/,
                                                       const std::shared_ptr<AppState>& state) {
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session)]() -> BodyResult {
    if (session.mounted) return core::json_of(session.mounted->verify_integrity());
    return core::json_of(core::verify_container(*session.raw->container()));
  };
}

std::expected<Body, std::string> export_apfs_path(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string path = VANDREL_TRY(args.text("apfsPath"));
  std::string destination = VANDREL_TRY(args.host_path("destDir"));
  const bool verify = VANDREL_TRY(args.boolean("verifySha256"));
  std::optional<std::string> snapshot = VANDREL_TRY(args.optional_text("snapshot"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, path = std::move(path), destination = std::move(destination),
          verify, snapshot = std::move(snapshot)]() -> BodyResult {
    if (session.mounted)
      return json_of(VANDREL_TRY(session.mounted->export_path(volume_index, path, destination, verify)));
    const auto volume = VANDREL_TRY(open_view(session, volume_index, snapshot));
    auto report = core::export_path(*volume, path, destination, verify);
    if (!report) return std::unexpected(report.error().message());
    return json_of(*report);
  };
}

}  // namespace vandrel::app::commands
