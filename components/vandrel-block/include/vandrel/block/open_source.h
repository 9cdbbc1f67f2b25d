#pragma once

#include <filesystem>

#include "vandrel/block/block_reader.h"

namespace vandrel::block {

// Opens a host path as a source, by content and never by name: a folder
// holding a regular file "Info.plist" and a folder "bands" is a sparse bundle;
// a file (or device node) of at least 512 bytes whose last 512 bytes begin
// with "koly" is a UDIF image; anything else is read raw. The reader that is
// returned is always a fresh page cache over the chosen reader, so its
// source_kind is "sparsebundle", "udif-dmg", "raw" or "block-device".
//
// Once a path is recognised as a sparse bundle or a UDIF image, that reader's
// failure to open is the result: there is no fallback to reading it raw.
[[nodiscard]] BlockResult<SharedReader> open_source(const std::filesystem::path& path);

}  // namespace vandrel::block
