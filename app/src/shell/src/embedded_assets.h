#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vandrel::app {

// One front-end file carried inside the executable, Brotli-compressed.
struct EmbeddedAsset {
  std::string_view path;  // the request path, "/index.html"
  std::span<const unsigned char> compressed;
  std::size_t size;  // bytes once decompressed
};

// The table that the build generates from the front end's output, sorted by
// path. Empty when the front end was not built.
[[nodiscard]] std::span<const EmbeddedAsset> embedded_assets();

// The asset served for `path` (exact bytes; no query, no decoding), or null.
[[nodiscard]] const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// Decompresses an asset. Fails unless the stream is whole and yields exactly
// the recorded size.
[[nodiscard]] std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

// The Content-Type of a served path, from its extension.
[[nodiscard]] std::string_view content_type_for(std::string_view path);

}  // namespace vandrel::app
