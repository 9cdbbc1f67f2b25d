#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vandrel/core/features/export.h"
#include "vandrel/host/host_dir.h"

// Copies between host folders for the export and the writes of mounted
// sessions. Sources are opened without following a symbolic link and checked
// to be regular files on the open descriptor (a FIFO or device is refused
// before it is read); targets are written through an exclusive 0600
// temporary beside them, flushed, renamed into place and their folder flushed.

namespace vandrel::app::internal {

// Folders below a copied one are entered to this depth; deeper folders are
// created empty, with a warning.
inline constexpr std::uint32_t kMaxCopyDepth = 32;
// A digest reads the copy back in pieces of this size.
inline constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

// Why an entry was left out of a copy, after its name and ": ".
inline constexpr std::string_view kLinkNotCopied = "symbolic link, not copied";
inline constexpr std::string_view kOtherNotCopied = "neither a file nor a folder, not copied";

struct CopiedFile {
  std::uint64_t bytes = 0;
  std::optional<std::string> sha256;  // 64 lower-case hexadecimal digits, when asked for
};

// A file copied into its temporary, not yet flushed or in place.
struct PreparedCopy {
  host::AtomicFile file;
  CopiedFile copied;
};

// The first half of copy_file_atomic: the source opened and checked, its
// bytes in the target's temporary; committing the file finishes the copy,
// dropping it leaves the target as it was.
[[nodiscard]] std::expected<PreparedCopy, std::string> prepare_copy(const host::HostDir& from_dir,
                                                                    std::string_view from, const host::HostDir& to_dir,
                                                                    std::string_view to, bool digest);

// Copies the regular file `from` of `from_dir` to `to` of `to_dir` through
// the temporary "<to>.part" (another free name when that one is taken) and
// gives the new file 0666 less the umask. `replace` says what may stand at
// the target (never a link or a folder). Errors are the operating system's
// text; the target is then as it was and no temporary is left.
[[nodiscard]] std::expected<CopiedFile, std::string> copy_file_atomic(
    const host::HostDir& from_dir, std::string_view from, const host::HostDir& to_dir, std::string_view to, bool digest,
    host::Replace replace = host::Replace::kRegularFile, host::FolderSync folder_sync = host::FolderSync::kNow);

// Copies the entries of the folder `source` into the existing folder
// `target` (merging into folders that exist there), counting files, folders
// and bytes into `report`. Never fails: every entry left out (a symbolic
// link, another kind, an entry or folder that cannot be read or written, the
// contents of a folder below the depth limit) gives one warning, so an empty
// warning list means a complete copy. `depth` is 0 for the copied folder.
void copy_dir_recursive(const host::HostDir& source, const host::HostDir& target, core::ExportReport& report,
                        std::uint32_t depth = 0);

}  // namespace vandrel::app::internal
