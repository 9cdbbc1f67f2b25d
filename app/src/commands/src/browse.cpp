// Listing, details and search.
#include <sys/stat.h>

#include <cerrno>

#include "command_bodies.h"
#include "reply_json.h"
#include "vandrel/host/utf8.h"
#include "vandrel/core/features/search.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/host/os_error.h"
#include "vandrel/host/try.h"
#include "volume_view.h"

namespace vandrel::app::commands {
namespace {

// The most entries one search answers.
constexpr std::size_t kSearchLimit = 500;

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

// The search's parameters as the front end gives them: the extension only
// counts when it holds more than white space, and then exactly as given.
core::SearchQuery search_query(std::string query, bool use_regex, std::optional<std::string> extension) {
  core::SearchQuery search;
  search.query = std::move(query);
  search.use_regex = use_regex;
  if (extension && !host::trim_white_space(*extension).empty()) search.extension = std::move(extension);
  search.limit = kSearchLimit;
  return search;
}

// The details of a staged file, as the overlay holds it: a plain file of
// `size` bytes named by the path as given.
core::FileStat staged_stat(std::string_view path, std::uint64_t size) {
  core::FileStat stat;
  core::FileEntry& entry = stat.entry;
  entry.name = std::string(last_part(path));
  entry.path = std::string(path);
  entry.kind = core::FileKind::file;
  entry.size_bytes = entry.alloced_bytes = size;
  entry.mode = 0644;
  entry.permissions = "-rw-r--r--";
  entry.compression_label = "Overlay";
  stat.nlink_or_children = 1;
  return stat;
}

// The details of `path` when the overlay holds a staged file there; nothing
// when it does not.
std::optional<BodyResult> stat_staged(const ActiveSession& session, std::string_view path) {
  return with_overlay(session, [&](const SafeOverlay& overlay) -> std::optional<BodyResult> {
    const auto staged = staged_source(overlay, path);
    if (!staged) return std::nullopt;
    if (staged->volume_file) return json_of(staged_stat(path, staged->volume_file->size_bytes));
    struct stat status {};
    if (::stat(staged->host_copy->c_str(), &status) != 0) return std::unexpected(host::os_error_text(errno));
    return json_of(staged_stat(path, static_cast<std::uint64_t>(status.st_size)));
  });
}

}  // namespace

std::expected<Body, std::string> list_apfs_dir(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  PathRead read = VANDREL_TRY(decode_path_read(args, "path"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), read = std::move(read)]() -> BodyResult {
    if (session.mounted) return json_list(VANDREL_TRY(session.mounted->list_dir(read.volume_index, read.path)));
    const auto volume = VANDREL_TRY(open_view(session, read.volume_index, read.snapshot));
    auto listing = volume->list_dir(read.path);
    if (!listing) {
      // On the live volume a folder that is not there may still exist as
      // staged; every other failure is the listing's own error, never an
      // empty folder.
      if (read.snapshot || listing.error().kind != core::ApfsErrorKind::path_not_found)
        return std::unexpected(listing.error().message());
      listing.emplace();
    }
    // Staged changes belong to the live volume only.
    if (read.snapshot) return json_list(*listing);
    return json_list(with_overlay(session, [&](const SafeOverlay& overlay) {
      return overlay.merge_dir_entries(read.path, std::move(*listing));
    }));
  };
}

std::expected<Body, std::string> stat_apfs_entry(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  PathRead read = VANDREL_TRY(decode_path_read(args, "path"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), read = std::move(read)]() -> BodyResult {
    if (session.mounted) return json_of(VANDREL_TRY(session.mounted->stat(read.volume_index, read.path)));
    if (!read.snapshot)
      if (auto staged = stat_staged(session, read.path)) return std::move(*staged);
    const auto volume = VANDREL_TRY(open_view(session, read.volume_index, read.snapshot));
    auto stat = volume->stat(read.path);
    if (!stat) return std::unexpected(stat.error().message());
    return json_of(*stat);
  };
}

std::expected<Body, std::string> search_apfs_volume(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string start = VANDREL_TRY(args.text("startPath"));
  std::string query = VANDREL_TRY(args.text("query"));
  const bool use_regex = VANDREL_TRY(args.boolean("useRegex"));
  std::optional<std::string> extension = VANDREL_TRY(args.optional_text("extension"));
  std::optional<std::string> snapshot = VANDREL_TRY(args.optional_text("snapshot"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, start = std::move(start), snapshot = std::move(snapshot),
          search = search_query(std::move(query), use_regex, std::move(extension))]() -> BodyResult {
    if (session.mounted) return json_list(VANDREL_TRY(session.mounted->search(volume_index, start, search)));
    const auto volume = VANDREL_TRY(open_view(session, volume_index, snapshot));
    auto found = core::search(*volume, start, search);
    if (!found) return std::unexpected(found.error().message());
    return json_list(*found);
  };
}

}  // namespace vandrel::app::commands
