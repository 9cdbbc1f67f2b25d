#include "vandrel/mount/webdav_source.h"

namespace vandrel::mount {

MountResult<core::FileEntry> host_stat_entry(const std::filesystem::path&, std::string_view, std::string_view) {
  return std::unexpected("host folders are not served yet");
}
MountResult<std::vector<core::FileEntry>> host_list_dir(const std::filesystem::path&, std::string_view) {
  return std::unexpected("host folders are not served yet");
}
MountResult<host::Buffer> host_read_range(const std::filesystem::path&, std::string_view, std::uint64_t,
                                          std::uint64_t) {
  return std::unexpected("host folders are not served yet");
}

}  // namespace vandrel::mount
