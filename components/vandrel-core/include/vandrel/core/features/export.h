#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/core/base/error.h"
#include "vandrel/core/format/inode_record.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/host/host_dir.h"

// Copies files and folders of a volume view into a host folder. The host side
// goes only through the descriptor-anchored layer of vandrel-host: nothing is
// written outside the destination, no symbolic link met there is followed,
// and each file reaches its name only whole, through an exclusive temporary
// that is flushed and renamed into place. Holes stay holes.

namespace vandrel::core {

struct ExportReport {
  std::uint64_t files_exported = 0;
  std::uint64_t dirs_created = 0;       // the exported folder itself included
  std::uint64_t symlinks_exported = 0;  // met inside exported folders, each skipped with a warning
  std::uint64_t bytes_written = 0;
  std::optional<std::string> sha256;  // a single file exported with verification only
  std::string destination;            // host path, as lossy UTF-8
  std::vector<std::string> warnings;  // in the order met
};

// Set by another thread to stop an export between entries and between chunks.
using CancelFlag = std::atomic<bool>;

// Folders below the exported one are entered to this depth; deeper ones are
// created empty, with a warning.
inline constexpr std::uint32_t kMaxExportDepth = 64;
// File data moves in pieces of this size, so memory never grows with a file.
inline constexpr std::uint64_t kExportChunkSize = std::uint64_t{1} << 20;

// The name itself when, read as a host path, it is exactly one ordinary
// component: not empty, not "." or "..", and without NUL, "/" or "\".
// Otherwise UnsafePath holding the name.
[[nodiscard]] ApfsResult<std::string> sanitize_filename(std::string_view name);

// Exports the file or folder at `path` of `volume` into the host folder
// `destination` (created with its parents when missing). A folder becomes
// destination/<its name> (the volume's name for "/"); a file
// destination/<its name>. A top-level symbolic link or special file is only
// reported in a warning.
[[nodiscard]] ApfsResult<ExportReport> export_path(const ApfsVolume& volume, std::string_view path,
                                                   const std::filesystem::path& destination, bool verify,
                                                   const CancelFlag* cancel = nullptr);

// Exports the entries of the folder `folder` into `host_folder`, adding to
// `report`. Entry problems become warnings; a refused destination, an
// unreadable folder or a cancellation ends it with an error.
[[nodiscard]] ApfsResult<void> export_dir_recursive(const ApfsVolume& volume, const InodeRecord& folder,
                                                    const host::HostDir& host_folder, bool verify,
                                                    const CancelFlag* cancel, ExportReport& report,
                                                    std::uint32_t depth);

struct ExportedFile {
  std::uint64_t bytes_written = 0;
  std::optional<std::string> sha256;  // 64 lower-case hexadecimal digits, with verification on
};

// Writes the content of the regular file `inode` as `name` in `host_folder`,
// replacing a regular file of that name. The content must come out exactly
// as long as the file's size; anything else is an error and leaves the target
// as it was.
// With FolderSync::kByCaller the caller flushes `host_folder` afterwards.
[[nodiscard]] ApfsResult<ExportedFile> export_single_file(const ApfsVolume& volume, const InodeRecord& inode,
                                                          const host::HostDir& host_folder, std::string_view name,
                                                          bool verify, const CancelFlag* cancel,
                                                          host::FolderSync folder_sync = host::FolderSync::kNow);

}  // namespace vandrel::core
