#include <fmt/format.h>

#include "vandrel/app/mounted/mounted_session.h"

namespace vandrel::app {

std::expected<core::ExportReport, std::string> MountedApfsSession::export_path(std::uint64_t index,
                                                                               std::string_view /*path*/,
                                                                               const std::filesystem::path& /*destination*/,
                                                                               bool /*verify_sha256*/) const {
  if (index >= volumes_.size()) return std::unexpected(fmt::format("Volume index {} not found", index));
  return std::unexpected(std::string("Not available yet"));
}

std::expected<void, std::string> MountedApfsSession::open_in_os(std::uint64_t index, std::string_view /*path*/,
                                                                bool /*reveal*/,
                                                                const DesktopOpener& /*opener*/) const {
  if (index >= volumes_.size()) return std::unexpected(fmt::format("Volume index {} not found", index));
  return std::unexpected(std::string("Not available yet"));
}

}  // namespace vandrel::app
