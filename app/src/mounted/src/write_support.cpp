/*
 * Helpers shared by the mounted session's export and write operations. One picks a volume by index
 * and passes the path through the shield; one turns a host failure into text, preferring the
 * shield's refusal. One refuses a destructive path unless it was typed literally, and one opens
 * the entry's parent folder beneath the volume root.
 */
#include "write_support.h"

#include <fmt/format.h>

#include "vandrel/app/mounted/mounted_writes.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/path_text.h"
#include "vandrel/host/utf8.h"

namespace vandrel::app::internal {

std::expected<ShieldedPath, std::string> shield_at(const std::vector<MountedVolumeEntry>& volumes, std::uint64_t index,
                                                   std::string_view path, FinalLink final_link) {
  // An index past the list fails with text rather than throwing; for example, index 3 on a
  // one-volume session gives "Volume index 3 not found".
  if (index >= volumes.size()) return std::unexpected(fmt::format("Volume index {} not found", index));
  return shield_path(volumes[index], path, final_link);
}

std::string host_text(const host::HostError& error) {
  if (auto refusal = shield_refusal_of(error)) return *refusal;
  return error.message;
}

std::expected<void, std::string> require_exact(std::string_view given, const ShieldedPath& path) {
  // Any difference between the literal reading of the given text and the shield's resolved path
  // refuses. The given text is converted to valid UTF-8 before it goes into the message.
  if (core::literal_apfs_path(given) != path.resolved.apfs_path)
    return std::unexpected(fmt::format(fmt::runtime(mounted_text::kPathNotExact), host::to_valid_utf8(given)));
  return {};
}

std::expected<EntryInFolder, std::string> entry_in_folder(const ShieldedPath& path) {
  const std::string_view rel = path.beneath;
  // The parent is everything before the last slash: "a/b/c" gives parent "a/b" and name "c", while
  // "c" gives an empty parent.
  const std::size_t slash = rel.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  // The folder is opened with links refused, so a link swapped in along the way fails the open
  // instead of leading elsewhere.
  auto folder = path.root.open_dir(parent, host::Links::kRefuse);
  if (!folder) return std::unexpected(host_text(folder.error()));
  return EntryInFolder{.folder = std::move(*folder), .name = std::string(host::last_path_part(rel))};
}

}  // namespace vandrel::app::internal
