// Preview windows read from host files.
#include "host_window.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "preview.h"
#include "vandrel/host/host_dir.h"
#include "vandrel/host/os_error.h"

namespace vandrel::app {

SourceResult<PreviewWindow> host_window(const host::UniqueFd& file, std::uint64_t total_size, std::string name,
                                        std::uint64_t offset, std::optional<std::uint64_t> maximum) {
  PreviewWindow window{.total_size = total_size, .name = std::move(name), .bytes = {}};
  // The byte budget depends on the file's name and the caller's maximum.
  const std::uint64_t budget = commands::preview_limit(window.name, maximum);
  // An offset at or past the end reads nothing. For example, with a total of 1000 and a budget of
  // 4096, offset 900 reads 100 bytes and offset 1000 reads 0.
  const std::uint64_t wanted = offset >= window.total_size ? 0 : std::min(budget, window.total_size - offset);
  auto bytes = host::read_at(file.get(), offset, wanted);
  // Only the message of the read error is kept.
  if (!bytes) return std::unexpected(std::move(bytes).error().message);
  window.bytes = std::move(*bytes);
  return window;
}

SourceResult<PreviewWindow> host_file_window(const std::filesystem::path& path, std::string name, std::uint64_t offset,
                                             std::optional<std::uint64_t> maximum) {
  // The file is opened read-only and close-on-exec, and UniqueFd closes it on every return.
  const host::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(host::os_error_text(errno));
  struct stat status{};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(host::os_error_text(errno));
  // The length comes from the open descriptor, so it describes the very file being read.
  return host_window(file, static_cast<std::uint64_t>(status.st_size), std::move(name), offset, maximum);
}

}  // namespace vandrel::app
