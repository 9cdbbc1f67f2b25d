/*
 * Decodes file-extent records into ExtentInfo, returning nothing when the key or value is too
 * short to hold the fields read.
 */
#include "vandrel/core/format/file_extent.h"

namespace vandrel::core {
namespace {

// The length is the low 56 bits of the value's first word; its top byte is dropped.
constexpr std::uint64_t kLengthMask = 0x00ffffffffffffff;

}  // namespace

std::optional<ExtentInfo> decode_file_extent(host::Bytes key, host::Bytes value) {
  if (key.size() < 16 || value.size() < 24) return std::nullopt;
  return ExtentInfo{.logical_offset = host::load_le<std::uint64_t>(key, 0x08),
                    .length_bytes = host::load_le<std::uint64_t>(value, 0x00) & kLengthMask,
                    .phys_block = host::load_le<std::uint64_t>(value, 0x08),
                    .crypto_id = host::load_le<std::uint64_t>(value, 0x10)};
}

// The sealed form has no crypto id, so its value needs only 16 bytes and crypto_id is set to 0.
std::optional<ExtentInfo> decode_sealed_file_extent(host::Bytes key, host::Bytes value) {
  if (key.size() < 16 || value.size() < 16) return std::nullopt;
  return ExtentInfo{.logical_offset = host::load_le<std::uint64_t>(key, 0x08),
                    .length_bytes = host::load_le<std::uint64_t>(value, 0x00) & kLengthMask,
                    .phys_block = host::load_le<std::uint64_t>(value, 0x08),
                    .crypto_id = 0};
}

}  // namespace vandrel::core
