// The write commands: on a raw source each change is staged in the safe
// overlay, which the source never sees; on a mounted one it is made on the
// volume itself. The source decides; the reply says which it did.
#include "command_bodies.h"
#include "reply_json.h"
#include "source_session.h"
#include "vandrel/host/try.h"

namespace vandrel::app::commands {
namespace {

// The reply of every write: how it was made, the path it names, its count
// and, for a staged change, the overlay's summary after it; special entries
// left out of a folder's copy are counted when there are any.
BodyResult write_reply(SourceResult<WriteOutcome> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome).error());
  return reply_of(*outcome);
}

}  // namespace

std::expected<Body, std::string> create_apfs_folder(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string parent = VANDREL_TRY(args.text("parentPath"));
  std::string name = VANDREL_TRY(args.text("name"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return
      [session = std::move(session), volume_index, parent = std::move(parent), name = std::move(name)]() -> BodyResult {
        return write_reply(session->create_folder(volume_index, parent, name));
      };
}

std::expected<Body, std::string> import_files_to_apfs(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string destination = VANDREL_TRY(args.text("destDir"));
  std::vector<std::string> host_paths = VANDREL_TRY(args.host_path_list("hostPaths"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, destination = std::move(destination),
          host_paths = std::move(host_paths)]() -> BodyResult {
    return write_reply(session->import_host_paths(volume_index, destination, host_paths));
  };
}

std::expected<Body, std::string> save_apfs_text_file(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string path = VANDREL_TRY(args.text("path"));
  std::string content = VANDREL_TRY(args.text("content"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, path = std::move(path),
          content = std::move(content)]() -> BodyResult {
    return write_reply(session->save_text_file(volume_index, path, content));
  };
}

std::expected<Body, std::string> rename_apfs_entry(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string old_path = VANDREL_TRY(args.text("oldPath"));
  std::string new_name = VANDREL_TRY(args.text("newName"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, old_path = std::move(old_path),
          new_name = std::move(new_name)]() -> BodyResult {
    return write_reply(session->rename_entry(volume_index, old_path, new_name));
  };
}

std::expected<Body, std::string> delete_apfs_entry(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string path = VANDREL_TRY(args.text("path"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, path = std::move(path)]() -> BodyResult {
    return write_reply(session->delete_entry(volume_index, path));
  };
}

std::expected<Body, std::string> transfer_apfs_entries(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::vector<std::string> sources = VANDREL_TRY(args.text_list("sources"));
  std::string destination = VANDREL_TRY(args.text("destDir"));
  std::string mode = VANDREL_TRY(args.text("mode"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, sources = std::move(sources),
          destination = std::move(destination), mode = std::move(mode)]() -> BodyResult {
    return write_reply(session->transfer_entries(volume_index, sources, destination, mode));
  };
}

}  // namespace vandrel::app::commands
