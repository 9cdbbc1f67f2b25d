#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

// Test-only writers that wrap a raw disk image as a UDIF image or a sparse
// bundle. The output is deterministic: the same input and options give the
// same bytes. Both stream the raw image, so large images need little memory.
namespace vandrel::image_writer {

struct UdifOptions {
  // Sectors (512 bytes) per chunk, 1 to 131072; the last chunk may be shorter.
  std::uint32_t chunk_sectors = 2048;
  // stored: every chunk copied; zlib: every chunk compressed; mixed: chunks of
  // zeros become zero-fill chunks, the others alternate stored and zlib.
  enum class Mode { stored, zlib, mixed } mode = Mode::mixed;
};

// Writes `out` as a UDIF image of `raw`: the chunk data, then the XML property
// list with its resource-fork/blkx chunk tables ("mish" blocks), then the
// "koly" trailer. A raw image whose length is not a multiple of 512 is padded
// with zeros to whole sectors.
[[nodiscard]] std::expected<void, std::string> write_udif(const std::filesystem::path& raw,
                                                          const std::filesystem::path& out,
                                                          const UdifOptions& options = {});

// Writes the folder `bundle` (which must not exist yet) as a sparse bundle of
// `raw`: Info.plist and bands/ with one file per band, named by its index in
// lower-case hexadecimal; the last band file holds only the bytes that remain.
// With `skip_zero_bands`, a band of zeros gets no file.
[[nodiscard]] std::expected<void, std::string> write_sparsebundle(const std::filesystem::path& raw,
                                                                  const std::filesystem::path& bundle,
                                                                  std::uint64_t band_size = 8 << 20,
                                                                  bool skip_zero_bands = true);

}  // namespace vandrel::image_writer
