// The write commands: on a raw source each change is staged in the safe
// overlay, which the source never sees; on a mounted one it is made on the
// volume itself.
#include <fmt/format.h>

#include "command_bodies.h"
#include "vandrel/app/overlay/overlay_paths.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/try.h"
#include "volume_view.h"

namespace vandrel::app::commands {
namespace {

// The reply of every write: how it was made, the path it names, its count
// and, for a staged change, the overlay's summary after it.
Json write_reply(bool staged, std::string_view affected_path, std::uint64_t count, Json overlay) {
  Json reply;
  reply["mode"] = staged ? "safe-overlay" : "native-rw";
  reply["affectedPath"] = affected_path;
  reply["count"] = count;
  reply["overlay"] = std::move(overlay);
  return reply;
}

BodyResult staged_reply(std::string_view affected_path, std::uint64_t count, const SafeOverlay& overlay) {
  return write_reply(true, affected_path, count, overlay_summary(overlay));
}

BodyResult native_reply(std::string_view affected_path, std::uint64_t count) {
  return write_reply(false, affected_path, count, nullptr);
}

// What the overlay needs of an entry of the live volume before it renames,
// moves or copies it. Read without the overlay's lock.
struct LiveEntry {
  bool is_folder = false;
  // A regular file's bytes, streamed from the volume into the staging folder
  // when the overlay writes them; empty for anything else.
  ContentWriter content;
  // A folder's files and folders, carried to the new place.
  std::optional<VolumeSubtree> subtree;
};

// An entry the volume lacks, a link, a locked volume's entry: none of them
// is an error here. The overlay decides, since it may hold the path as
// staged; otherwise it refuses for want of content.
std::expected<LiveEntry, std::string> read_live_entry(const ActiveSession& session, std::uint64_t volume_index,
                                                      const std::string& path) {
  auto volume = session.raw->container()->open_volume(volume_index);
  if (!volume) return LiveEntry{};
  auto stat = (*volume)->stat(path);
  if (!stat) return LiveEntry{};
  if (stat->entry.kind == core::FileKind::directory) {
    // A folder whose contents cannot be listed is not carried half-empty.
    auto subtree = collect_volume_subtree(**volume, volume_index, path);
    if (!subtree) return std::unexpected(std::move(subtree).error());
    return LiveEntry{.is_folder = true, .content = {}, .subtree = std::move(*subtree)};
  }
  if (stat->entry.kind != core::FileKind::file) return LiveEntry{};
  const VolumeFileRef file{.volume_index = volume_index, .path = stat->entry.path, .size_bytes = stat->entry.size_bytes};
  ContentWriter from_volume = [reader = container_file_reader(session.raw->container()), file](int fd) {
    return reader(file, fd);
  };
  // The overlay's lock is not held while the engine reads: the bytes are
  // read ahead into the staging folder, and under the lock only copied on.
  // A path the overlay already holds needs none of them; where reading
  // ahead fails, the read is left to the change itself, which then fails
  // (or not) in its own order.
  const bool held = with_overlay(session, [&](const SafeOverlay& overlay) {
    return overlay.is_deleted(path) || staged_source(overlay, path).has_value();
  });
  if (!held)
    if (auto ahead = session.overlay->overlay->read_ahead(from_volume)) from_volume = std::move(*ahead);
  return LiveEntry{.is_folder = false, .content = std::move(from_volume), .subtree = std::nullopt};
}

// Whether the live volume shows an entry at `path`: the overlay refuses to
// hide one under a renamed or moved entry. Asked before the overlay's lock.
bool in_live_volume(const ActiveSession& session, std::uint64_t volume_index, const std::string& path) {
  auto volume = session.raw->container()->open_volume(volume_index);
  return volume && (*volume)->stat(path).has_value();
}

const VolumeSubtree* subtree_of(const LiveEntry& entry) { return entry.subtree ? &*entry.subtree : nullptr; }

}  // namespace

std::expected<Body, std::string> create_apfs_folder(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string parent = VANDREL_TRY(args.text("parentPath"));
  std::string name = VANDREL_TRY(args.text("name"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, parent = std::move(parent), name = std::move(name)]() -> BodyResult {
    if (session.mounted) return native_reply(VANDREL_TRY(session.mounted->create_dir(volume_index, parent, name)), 1);
    // The overlay knows paths, not volumes: the index is not used.
    return with_overlay(session, [&](SafeOverlay& overlay) -> BodyResult {
      const std::string made = VANDREL_TRY(overlay.create_dir(parent, name));
      return staged_reply(made, 1, overlay);
    });
  };
}

std::expected<Body, std::string> import_files_to_apfs(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string destination = VANDREL_TRY(args.text("destDir"));
  std::vector<std::string> host_paths = VANDREL_TRY(args.host_path_list("hostPaths"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, destination = std::move(destination),
          host_paths = std::move(host_paths)]() -> BodyResult {
    if (session.mounted) {
      const ImportResult imported = VANDREL_TRY(session.mounted->import_host_paths(volume_index, destination, host_paths));
      return native_reply(destination, imported.count);
    }
    std::uint64_t count = 0;
    for (const std::string& host_path : host_paths) {
      // Host files are read and copied into the staging folder before the
      // lock is taken; only putting them in place happens under it. What an
      // earlier path staged stays when a later one fails.
      auto batch = session.overlay->overlay->prepare_import(destination, host_path);
      if (!batch) return std::unexpected(std::move(batch).error());
      count += VANDREL_TRY(
          with_overlay(session, [&](SafeOverlay& overlay) { return overlay.commit_import(std::move(*batch)); }));
    }
    return with_overlay(session, [&](const SafeOverlay& overlay) { return staged_reply(destination, count, overlay); });
  };
}

std::expected<Body, std::string> save_apfs_text_file(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string path = VANDREL_TRY(args.text("path"));
  std::string content = VANDREL_TRY(args.text("content"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, path = std::move(path), content = std::move(content)]() -> BodyResult {
    if (session.mounted) return native_reply(path, VANDREL_TRY(session.mounted->write_text_file(volume_index, path, content)));
    return with_overlay(session, [&](SafeOverlay& overlay) -> BodyResult {
      const std::string saved = VANDREL_TRY(overlay.write_file(path, host::as_bytes(content), "modified"));
      return staged_reply(saved, content.size(), overlay);
    });
  };
}

std::expected<Body, std::string> rename_apfs_entry(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string old_path = VANDREL_TRY(args.text("oldPath"));
  std::string new_name = VANDREL_TRY(args.text("newName"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, old_path = std::move(old_path),
          new_name = std::move(new_name)]() -> BodyResult {
    if (session.mounted)
      return native_reply(VANDREL_TRY(session.mounted->rename_entry(volume_index, old_path, new_name)), 1);
    const LiveEntry entry = VANDREL_TRY(read_live_entry(session, volume_index, old_path));
    const bool taken = in_live_volume(session, volume_index, SafeOverlay::rename_target(old_path, new_name));
    return with_overlay(session, [&](SafeOverlay& overlay) -> BodyResult {
      const std::string renamed = VANDREL_TRY(
          overlay.rename_entry(old_path, new_name, entry.content, entry.is_folder, subtree_of(entry), taken));
      return staged_reply(renamed, 1, overlay);
    });
  };
}

std::expected<Body, std::string> delete_apfs_entry(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string path = VANDREL_TRY(args.text("path"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, path = std::move(path)]() -> BodyResult {
    if (session.mounted) {
      VANDREL_TRY_VOID(session.mounted->delete_entry(volume_index, path));
      return native_reply(path, 1);
    }
    return with_overlay(session, [&](SafeOverlay& overlay) -> BodyResult {
      VANDREL_TRY_VOID(overlay.delete_entry(path));
      return staged_reply(path, 1, overlay);
    });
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
    if (session.mounted) {
      const TransferResult done =
          VANDREL_TRY(session.mounted->transfer_entries(volume_index, sources, destination, mode));
      return native_reply(done.last_path, done.count);
    }
    std::string affected = destination;
    // One hold of the lock per source: other commands may stage or list
    // between them. Sources staged before a failure stay staged.
    for (const std::string& source : sources) {
      const LiveEntry entry = VANDREL_TRY(read_live_entry(session, volume_index, source));
      const bool taken = in_live_volume(session, volume_index, SafeOverlay::transfer_target(source, destination, mode));
      affected = VANDREL_TRY(with_overlay(session, [&](SafeOverlay& overlay) {
        return overlay.transfer_entry(source, destination, mode, entry.content, entry.is_folder, subtree_of(entry),
                                      taken);
      }));
    }
    return with_overlay(session, [&](const SafeOverlay& overlay) {
      return staged_reply(affected, sources.size(), overlay);
    });
  };
}

}  // namespace vandrel::app::commands
