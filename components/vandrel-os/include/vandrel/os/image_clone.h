#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vandrel::os {

// What a finished clone reports.
struct ImageCloneReport {
  std::string source_path;       // as text, invalid UTF-8 replaced
  std::string destination_path;  // as text, invalid UTF-8 replaced
  std::uint64_t bytes_copied = 0;
  std::optional<std::string> sha256;  // 64 lower-case hexadecimal digits, when asked for
};

// Copies the whole logical content of a source (a device node, a raw image, a
// UDIF image or a sparse bundle, recognised by content) into a raw image file
// at `destination`, computing its SHA-256 on the way when `with_digest` is
// set. The destination's missing parent folders are created. The bytes go to
// an exclusive temporary beside the destination (never an existing entry),
// which is flushed and then renamed over the destination; until that rename
// the destination is untouched, and a failure removes the temporary. An
// existing destination is replaced only when it is a regular file, so a link
// planted there is never followed. A relative destination is refused before
// anything is opened. A destination that is the source itself
// (the same file, or a path inside a source bundle) is refused.
//
// Errors are the block layer's display text for the source and the operating
// system's text for every file operation.
[[nodiscard]] std::expected<ImageCloneReport, std::string> clone_raw_image(const std::filesystem::path& source,
                                                                           const std::filesystem::path& destination,
                                                                           bool with_digest);

}  // namespace vandrel::os
