// Listing, details and search.
#include "command_bodies.h"
#include "reply_json.h"
#include "source_session.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"

namespace vandrel::app::commands {
namespace {

// The most entries one search answers.
constexpr std::size_t kSearchLimit = 500;

// The arguments that every read of one path on one volume takes.
struct PathRead {
  // This is the index of the volume within the open source, read from "volumeIndex".
  std::uint64_t volume_index = 0;
  std::string path;
  // An empty value means no snapshot name was given; MountedSource ignores this field in either
  // case.
  std::optional<std::string> snapshot;
};

// The arguments decode in a fixed order: "volumeIndex", then the path under `path_key`, then
// "snapshot". The first one that fails to decode becomes the call's answer, and nothing after it
// is read.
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
  // Whitespace-only values are dropped. For example, "  " means no filter, while " md" is kept as
  // " md", spaces and all.
  if (extension && !host::trim_white_space(*extension).empty()) search.extension = std::move(extension);
  // Every search is capped at 500 entries whatever the front end sends, because no argument sets
  // this field.
  search.limit = kSearchLimit;
  return search;
}

}  // namespace

std::expected<Body, std::string> list_apfs_dir(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  PathRead read = VANDREL_TRY(decode_path_read(args, "path"));
  // The session copy is taken while the call is prepared, so a failure to get one becomes the
  // call's answer and no body is built.
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), read = std::move(read)]() -> BodyResult {
    // The body does the listing, and the session's error text is the reply as it stands.
    return entry_list_reply(VANDREL_TRY(session->list_dir(read.volume_index, read.path, read.snapshot)));
  };
}

std::expected<Body, std::string> stat_apfs_entry(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  PathRead read = VANDREL_TRY(decode_path_read(args, "path"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), read = std::move(read)]() -> BodyResult {
    // A single stat result goes through the generic reply_of, not the entry-list writer.
    return reply_of(VANDREL_TRY(session->stat(read.volume_index, read.path, read.snapshot)));
  };
}

std::expected<Body, std::string> search_apfs_volume(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  // The arguments decode in order (volumeIndex, startPath, query, useRegex, extension, snapshot),
  // and the session is taken last, so any argument error is reported before a session failure.
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string start = VANDREL_TRY(args.text("startPath"));
  std::string query = VANDREL_TRY(args.text("query"));
  const bool use_regex = VANDREL_TRY(args.boolean("useRegex"));
  std::optional<std::string> extension = VANDREL_TRY(args.optional_text("extension"));
  std::optional<std::string> snapshot = VANDREL_TRY(args.optional_text("snapshot"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  // The SearchQuery is built once, when the lambda is created, so the body only runs the search.
  return [session = std::move(session), volume_index, start = std::move(start), snapshot = std::move(snapshot),
          search = search_query(std::move(query), use_regex, std::move(extension))]() -> BodyResult {
    return entry_list_reply(VANDREL_TRY(session->search(volume_index, start, search, snapshot)));
  };
}

}  // namespace vandrel::app::commands
