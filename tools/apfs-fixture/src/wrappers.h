#pragma once

// Disks and disk images around a written container: a GPT disk whose APFS
// partition is the second one, an MBR disk, and the UDIF and sparse-bundle
// forms made by the image writer library.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "image.h"

namespace vandrel::fixture {

enum class Wrap { none, gpt, mbr, udif, sparsebundle };

[[nodiscard]] std::expected<Wrap, std::string> parse_wrap(const std::string& text);

// Writes `image` to `out`, wrapped as asked.
[[nodiscard]] std::expected<void, std::string> write_wrapped(const Image& image, Wrap wrap,
                                                             const std::filesystem::path& out);

}  // namespace vandrel::fixture
