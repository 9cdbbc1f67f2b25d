#include "apfs_source.h"

#include "passphrase.h"
#include "probe.h"

namespace vandrel::probe {

std::expected<OpenedVolume, std::string> open_probe_volume(const std::string& source,
                                                           const std::string& volume_index) {
  std::uint64_t index = 0;
  if (!parse_u64(volume_index, index)) return std::unexpected("VOLUME must be a volume index");
  auto session = core::ApfsSession::open(source);
  if (!session) return std::unexpected(session.error().message());
  if (auto unlocked = unlock_if_asked(*(*session)->container(), index); !unlocked) return std::unexpected(unlocked.error());
  auto volume = (*session)->container()->open_volume(index);
  if (!volume) return std::unexpected(volume.error().message());
  return OpenedVolume{*std::move(session), *std::move(volume)};
}

}  // namespace vandrel::probe
