// Commands whose services this build does not have yet: their arguments are
// decoded exactly as they will be, and the body answers that the service is
// missing.
#include "command_bodies.h"
#include "vandrel/host/try.h"

namespace vandrel::app::commands {
namespace {

// The subjects handed to `not_available`, one for each group of services.
constexpr std::string_view kWrites = "Changing a volume";
constexpr std::string_view kOverlay = "The safe overlay";
constexpr std::string_view kSystem = "This operating-system helper";

}  // namespace

// Reads the same arguments, of the same kinds and in the same order, as the full command. A
// missing or malformed argument, and then the lack of an open source, are reported as the
// command's own error before any body exists. Only when all of them pass does the body fail with
// `not_available`.
std::expected<Body, std::string> create_apfs_folder(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(args.size("volumeIndex"));
  VANDREL_TRY_VOID(args.text("parentPath"));
  VANDREL_TRY_VOID(args.text("name"));
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available(kWrites));
}

std::expected<Body, std::string> import_files_to_apfs(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(args.size("volumeIndex"));
  VANDREL_TRY_VOID(args.text("destDir"));
  // A list of host paths, decoded as host paths rather than as plain text.
  VANDREL_TRY_VOID(args.host_path_list("hostPaths"));
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available(kWrites));
}

std::expected<Body, std::string> save_apfs_text_file(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(args.size("volumeIndex"));
  VANDREL_TRY_VOID(args.text("path"));
  VANDREL_TRY_VOID(args.text("content"));
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available(kWrites));
}

std::expected<Body, std::string> rename_apfs_entry(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(args.size("volumeIndex"));
  VANDREL_TRY_VOID(args.text("oldPath"));
  VANDREL_TRY_VOID(args.text("newName"));
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available(kWrites));
}

std::expected<Body, std::string> delete_apfs_entry(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(args.size("volumeIndex"));
  VANDREL_TRY_VOID(args.text("path"));
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available(kWrites));
}

// `mode` is only read as text here and is not checked against any set of values.
std::expected<Body, std::string> transfer_apfs_entries(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(args.size("volumeIndex"));
  VANDREL_TRY_VOID(args.text_list("sources"));
  VANDREL_TRY_VOID(args.text("destDir"));
  VANDREL_TRY_VOID(args.text("mode"));
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available(kWrites));
}

// Fails with the operating-system subject rather than the volume-writing one.
std::expected<Body, std::string> open_apfs_entry_in_os(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(args.size("volumeIndex"));
  VANDREL_TRY_VOID(args.text("path"));
  VANDREL_TRY_VOID(args.boolean("revealOnly"));
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available(kSystem));
}

// Needs no open source and reads no argument, so this command never fails. Its body always answers
// null.
std::expected<Body, std::string> get_overlay_summary(const ArgReader& /*args*/,
                                                     const std::shared_ptr<AppState>& /*state*/) {
  // No source of this build has an overlay, and where none exists the
  // summary is null.
  return [] { return BodyResult(Json(nullptr)); };
}

std::expected<Body, std::string> apply_overlay_to_dir(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(args.host_path("destDir"));
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available(kOverlay));
}

// Reads no argument, yet still fails when no source is open, before the overlay message.
std::expected<Body, std::string> clear_overlay(const ArgReader& /*args*/, const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available(kOverlay));
}

}  // namespace vandrel::app::commands
