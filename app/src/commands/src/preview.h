#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_table.h"
#include "vandrel/host/bytes.h"

namespace vandrel::app::commands {

// The most bytes one preview reads of a file named `name`: images get a
// larger window, and a maximum from the caller lowers either (0 included).
[[nodiscard]] std::uint64_t preview_limit(std::string_view name, std::optional<std::uint64_t> maximum);

// One line per 16 bytes: "{offset:08x}  {hex column, 49 characters} |{16 characters}|",
// numbered from `base_offset`.
[[nodiscard]] std::vector<std::string> format_hex_dump(host::Bytes bytes, std::uint64_t base_offset);

// A preview reply: `FilePreviewPayload`.
struct FilePreviewPayload {
  std::string path;
  std::uint64_t total_size = 0;
  std::uint64_t preview_bytes = 0;  // the bytes shown
  std::string kind;                 // "image", "text" or "binary"
  std::string mime;
  std::optional<std::string> text;      // the text shown, for "text"
  std::optional<std::string> data_url;  // for "image"
  std::vector<std::string> hex_lines;   // of at most the first 4096 bytes shown
};

// The preview reply for the bytes read from `offset` on of a file of
// `total_size` bytes named `name`: an image when the whole file of an image
// name was read, else text or binary by its bytes. A window that stops inside
// a character, before the file's end, is cut back to the last whole one.
[[nodiscard]] FilePreviewPayload preview_payload(std::string_view path, std::uint64_t total_size, std::string_view name,
                                                 std::uint64_t offset, host::Buffer window);

}  // namespace vandrel::app::commands
