#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "source_session.h"
#include "vandrel/host/unique_fd.h"

namespace vandrel::app {

// The preview window of the open host file `file`, whose length is
// `total_size`, shown under `name`.
[[nodiscard]] SourceResult<PreviewWindow> host_window(const host::UniqueFd& file, std::uint64_t total_size,
                                                      std::string name, std::uint64_t offset,
                                                      std::optional<std::uint64_t> maximum);

// The preview window of the host file at `path` (a staged file's copy in the
// overlay's own staging folder), shown under `name`.
[[nodiscard]] SourceResult<PreviewWindow> host_file_window(const std::filesystem::path& path, std::string name,
                                                           std::uint64_t offset, std::optional<std::uint64_t> maximum);

}  // namespace vandrel::app
