#include <fmt/format.h>

#include "vandrel/app/mounted/mounted_session.h"

namespace vandrel::app {
namespace {
std::string pending() { return "Not available yet"; }
}  // namespace

std::expected<std::string, std::string> MountedApfsSession::create_dir(std::uint64_t, std::string_view,
                                                                       std::string_view) const {
  return std::unexpected(pending());
}
std::expected<void, std::string> MountedApfsSession::delete_entry(std::uint64_t, std::string_view) const {
  return std::unexpected(pending());
}
std::expected<std::string, std::string> MountedApfsSession::rename_entry(std::uint64_t, std::string_view,
                                                                         std::string_view) const {
  return std::unexpected(pending());
}
std::expected<std::uint64_t, std::string> MountedApfsSession::write_text_file(std::uint64_t, std::string_view,
                                                                              std::string_view) const {
  return std::unexpected(pending());
}
std::expected<TransferResult, std::string> MountedApfsSession::transfer_entries(std::uint64_t,
                                                                                const std::vector<std::string>&,
                                                                                std::string_view,
                                                                                std::string_view) const {
  return std::unexpected(pending());
}
std::expected<ImportResult, std::string> MountedApfsSession::import_host_paths(
    std::uint64_t, std::string_view, const std::vector<std::string>&) const {
  return std::unexpected(pending());
}

}  // namespace vandrel::app
