// Listing, details and search.
#include "command_bodies.h"
#include "reply_json.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/host/try.h"

namespace vandrel::app::commands {
namespace {

// The arguments that every read of one path on one volume takes.
struct PathRead {
  std::uint64_t volume_index = 0;
  std::string path;
  std::optional<std::string> snapshot;
};

std::expected<PathRead, std::string> decode_path_read(const ArgReader& args, std::string_view path_key) {
  PathRead read;
  read.volume_index = VANDREL_TRY(args.size("volumeIndex"));
  read.path = VANDREL_TRY(args.text(path_key));
  read.snapshot = VANDREL_TRY(args.optional_text("snapshot"));
  return read;
}

// The view of a volume of the raw source, at the snapshot when one is named.
std::expected<std::shared_ptr<core::ApfsVolume>, std::string> open_view(const ActiveSession& session,
                                                                        std::uint64_t volume_index,
                                                                        const std::optional<std::string>& snapshot) {
  auto volume = session.raw->container()->open_volume(volume_index);
  if (!volume) return std::unexpected(volume.error().message());
  if (snapshot) return std::unexpected(not_available("Reading a volume at a snapshot"));
  return std::move(*volume);
}

}  // namespace

std::expected<Body, std::string> list_apfs_dir(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  PathRead read = VANDREL_TRY(decode_path_read(args, "path"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), read = std::move(read)]() -> BodyResult {
    const auto volume = VANDREL_TRY(open_view(session, read.volume_index, read.snapshot));
    auto listing = volume->list_dir(read.path);
    if (!listing) {
      // On the live volume a folder that is not there may still exist as
      // staged; every other failure is the listing's own error, never an
      // empty folder.
      if (read.snapshot || listing.error().kind != core::ApfsErrorKind::path_not_found)
        return std::unexpected(listing.error().message());
      return Json::array();
    }
    return json_list(*listing);
  };
}

std::expected<Body, std::string> stat_apfs_entry(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  PathRead read = VANDREL_TRY(decode_path_read(args, "path"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), read = std::move(read)]() -> BodyResult {
    const auto volume = VANDREL_TRY(open_view(session, read.volume_index, read.snapshot));
    auto stat = volume->stat(read.path);
    if (!stat) return std::unexpected(stat.error().message());
    return json_of(*stat);
  };
}

std::expected<Body, std::string> search_apfs_volume(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  VANDREL_TRY_VOID(args.size("volumeIndex"));
  VANDREL_TRY_VOID(args.text("startPath"));
  VANDREL_TRY_VOID(args.text("query"));
  VANDREL_TRY_VOID(args.boolean("useRegex"));
  VANDREL_TRY_VOID(args.optional_text("extension"));
  VANDREL_TRY_VOID(args.optional_text("snapshot"));
  VANDREL_TRY_VOID(state->clone_session());
  return failing_body(not_available("Searching a volume"));
}

}  // namespace vandrel::app::commands
