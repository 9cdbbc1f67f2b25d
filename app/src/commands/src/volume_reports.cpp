// Snapshots, space, integrity and export.
#include "command_bodies.h"
#include "reply_json.h"
#include "vandrel/host/try.h"

namespace vandrel::app::commands {

std::expected<Body, std::string> list_apfs_snapshots(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(args.size("volumeIndex"));
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available("Listing snapshots"));
}

std::expected<Body, std::string> analyze_apfs_space(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(args.size("volumeIndex"));
  VANDREL_TRY_VOID(args.text("startPath"));
  VANDREL_TRY_VOID(args.optional_text("snapshot"));
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available("Space analysis"));
}

std::expected<Body, std::string> verify_apfs_integrity(const ArgReader& /*args*/,
                                                       const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available("Integrity verification"));
}

std::expected<Body, std::string> export_apfs_path(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(args.size("volumeIndex"));
  VANDREL_TRY_VOID(args.text("apfsPath"));
  VANDREL_TRY_VOID(args.host_path("destDir"));
  VANDREL_TRY_VOID(args.boolean("verifySha256"));
  VANDREL_TRY_VOID(args.optional_text("snapshot"));
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available("Export"));
}

}  // namespace vandrel::app::commands
