/*
 * Looks up, unpacks and types the front-end files built into the executable. find_asset
 * binary-searches the path-sorted table, decompress_asset expands one Brotli stream into a string
 * of exactly its recorded size, and content_type_for picks the served type from the path's ending.
 */
#include "embedded_assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vandrel::app {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  // lower_bound needs the table sorted by path and yields the first asset not less than it, so an
  // exact compare must still follow.
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  // One byte of room past the recorded size, so a stream that would yield
  // more is caught rather than cut.
  std::string output(asset.size + 1, '\0');
  // Goes in as the buffer's capacity (size plus one) and comes back as the count of bytes written.
  std::size_t produced = output.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(),
                                                             &produced, reinterpret_cast<std::uint8_t*>(output.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS)
    return std::unexpected(fmt::format("embedded asset {} is not a whole Brotli stream", asset.path));
  // A shorter stream, or one that fills the spare byte, ends here; a stream longer still fails the
  // decode above.
  if (produced != asset.size)
    return std::unexpected(
        fmt::format("embedded asset {} holds {} bytes, expected {}", asset.path, produced, asset.size));
  // Drops the spare byte, leaving exactly asset.size bytes.
  output.resize(produced);
  return output;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  }};
  // The match is on the exact, case-kept ending, so "/A.PNG" falls through to the default.
  for (const auto& [extension, type] : kTypes)
    if (path.ends_with(extension)) return type;
  // Any other extension, or none.
  return "application/octet-stream";
}

}  // namespace vandrel::app
