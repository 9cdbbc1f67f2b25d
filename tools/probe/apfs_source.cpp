/*
 * Opens an APFS volume for the probe commands. It parses the volume index, opens a session on the
 * source, unlocks the volume if asked, opens it, and switches to a snapshot view when a name is
 * given. Every failure along the way comes back as error text. parse_volume_args separates
 * "--snapshot NAME" from the other words, and view_at applies that name.
 */
#include "apfs_source.h"

#include "passphrase.h"
#include "probe.h"
#include "vandrel/core/features/snapshots.h"

namespace vandrel::probe {

std::expected<OpenedVolume, std::string> open_probe_volume(const std::string& source, const std::string& volume_index,
                                                           const std::optional<std::string>& snapshot) {
  std::uint64_t index = 0;
  // The index is parsed first, so a bad index fails before the source is opened.
  if (!parse_u64(volume_index, index)) return std::unexpected("VOLUME must be a volume index");
  auto session = core::ApfsSession::open(source);
  if (!session) return std::unexpected(session.error().message());
  // Unlocking is done on the container before open_volume is called for the same index.
  if (auto unlocked = unlock_if_asked(*(*session)->container(), index); !unlocked)
    return std::unexpected(unlocked.error());
  auto volume = (*session)->container()->open_volume(index);
  if (!volume) return std::unexpected(volume.error().message());
  auto view = view_at(*std::move(volume), snapshot);
  if (!view) return std::unexpected(view.error());
  // The session is returned beside the view, so both shared pointers are held together by the
  // caller.
  return OpenedVolume{*std::move(session), *std::move(view)};
}

std::expected<VolumeArgs, std::string> parse_volume_args(std::span<const std::string> args) {
  VolumeArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--snapshot") {
      parsed.positional.push_back(args[i]);
      continue;
    }
    // "--snapshot" as the last word is an error. If it appears twice, the later name wins. For
    // example, {"a", "--snapshot", "s1", "b"} gives positional a and b, with snapshot s1.
    if (i + 1 == args.size()) return std::unexpected("--snapshot needs a snapshot name");
    parsed.snapshot = args[++i];
  }
  return parsed;
}

std::expected<std::shared_ptr<core::ApfsVolume>, std::string> view_at(std::shared_ptr<core::ApfsVolume> live,
                                                                      const std::optional<std::string>& snapshot) {
  // With no name, the live volume is returned unchanged.
  if (!snapshot) return live;
  auto view = core::at_snapshot(*live, *snapshot);
  if (!view) return std::unexpected(view.error().message());
  return *std::move(view);
}

}  // namespace vandrel::probe
