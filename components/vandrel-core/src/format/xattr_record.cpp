/*
 * Decodes an extended-attribute record: its name from the key, and its data from the value, either
 * as inline bytes or as a reference to a data stream.
 */
#include "vandrel/core/format/xattr_record.h"

#include <algorithm>

#include "vandrel/core/base/text.h"

namespace vandrel::core {
namespace {

using host::load_le;

constexpr std::size_t kNameOffset = 10;
constexpr std::size_t kDataOffset = 4;
constexpr std::size_t kStreamOidSize = 8;

}  // namespace

ApfsResult<XattrRecord> XattrRecord::parse(host::Bytes key, host::Bytes value) {
  if (value.size() < kDataOffset || key.size() < kNameOffset) return corrupt("j_xattr record too short");
  const std::size_t name_end = std::min(kNameOffset + load_le<std::uint16_t>(key, 8), key.size());
  const auto flags = load_le<std::uint16_t>(value, 0);
  // The name and data lengths are both clamped to what the record holds rather than rejected.
  const std::size_t data_end = std::min(kDataOffset + load_le<std::uint16_t>(value, 2), value.size());
  const host::Bytes data = value.subspan(kDataOffset, data_end - kDataOffset);
  XattrRecord record{
      .name = read_c_string(key.subspan(kNameOffset), name_end - kNameOffset), .flags = flags, .data = host::Buffer{}};
  // A stream needs at least 8 bytes of id followed by a full data stream.
  const auto stream = data.size() >= kStreamOidSize ? decode_data_stream(data.subspan(kStreamOidSize)) : std::nullopt;
  // Only with the flag set and a decodable stream is the data a reference; otherwise the bytes are
  // kept inline, even when the flag is set.
  if ((flags & kFlagDataStream) != 0 && stream) {
    record.data = XattrStream{.oid = load_le<std::uint64_t>(data, 0), .dstream = *stream};
  } else {
    record.data = host::Buffer(data.begin(), data.end());
  }
  return record;
}

}  // namespace vandrel::core
