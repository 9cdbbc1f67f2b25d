/*
 * Decodes inode values: a fixed part read at set offsets, then an extended-field table after it.
 * The table holds a field count at 0x5c and a total data size at 0x5e, then four-byte descriptors
 * from 0x60, each with its type in the first byte and its size in the last two. After the
 * descriptors comes each field's data, padded to 8 bytes. read_extended_fields walks descriptors
 * and data together, keeping the name and data stream and recording only the first damage found in
 * xfield_damage rather than failing the parse.
 */
#include "vandrel/core/format/inode_record.h"

#include <fmt/format.h>

#include "vandrel/core/base/text.h"

namespace vandrel::core {
namespace {

using host::load_le;

constexpr std::size_t kXfieldCount = 0x5c;
constexpr std::size_t kXfieldUsed = 0x5e;
constexpr std::size_t kXfieldDescriptors = 0x60;
constexpr std::size_t kXfieldDescriptorSize = 4;
constexpr std::uint8_t kXfieldName = 4;
constexpr std::uint8_t kXfieldDataStream = 8;

// The types this reader knows; the reserved ones are never written.
bool known_xfield_type(std::uint8_t type) {
  constexpr std::uint32_t kKnown = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 7) | (1u << 8) |
                                   (1u << 10) | (1u << 11) | (1u << 13) | (1u << 14) | (1u << 15) | (1u << 16);
  return type < 32 && ((kKnown >> type) & 1) != 0;
}

// Reads the name and data-stream fields. Every bound is checked against the
// value's length; all sums stay below 2^20, so none can wrap.
void read_extended_fields(host::Bytes value, InodeRecord& record) {
  // A value ending at or before the descriptor table has no extended fields.
  if (value.size() <= kXfieldDescriptors) return;
  const std::size_t count = load_le<std::uint16_t>(value, kXfieldCount);
  const std::size_t used = load_le<std::uint16_t>(value, kXfieldUsed);
  // Data begins right after the descriptors; for example, two descriptors put it at 0x60 + 8 =
  // 0x68.
  const std::size_t data_start = kXfieldDescriptors + kXfieldDescriptorSize * count;
  const auto damaged = [&record](std::string why) {
    if (!record.xfield_damage) record.xfield_damage = std::move(why);
  };
  if (count == 0) return;
  // Both the descriptor table and the recorded data size must fit in the value before any
  // descriptor is read.
  if (value.size() < data_start || value.size() < data_start + used) {
    damaged(fmt::format("{} fields of {} bytes do not fit in a value of {} bytes", count, used, value.size()));
    return;
  }
  std::size_t position = data_start;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t descriptor = kXfieldDescriptors + kXfieldDescriptorSize * i;
    const auto type = std::to_integer<std::uint8_t>(value[descriptor]);
    const std::size_t size = load_le<std::uint16_t>(value, descriptor + 2);
    // A field running past the value ends the walk, since every later position depends on this
    // one.
    if (position + size > value.size()) {
      damaged(fmt::format("field {} of {} bytes runs past the value's end", i, size));
      break;
    }
    // An unknown type is noted, but the walk goes on and its data is skipped by its size.
    if (!known_xfield_type(type)) damaged(fmt::format("field {} has the unknown type {}", i, type));
    const host::Bytes data = value.subspan(position, size);
    if (type == kXfieldName) {
      record.name = read_c_string(data, size);
    } else if (type == kXfieldDataStream) {
      if (auto stream = decode_data_stream(data)) {
        record.dstream = *stream;
      } else {
        damaged(fmt::format("its data stream field holds {} bytes", size));
      }
    }
    // Each field's data is padded to a multiple of 8: a 5-byte field advances the position by 8, a
    // 16-byte one by 16.
    position += (size + 7) / 8 * 8;
  }
  // The padded total must equal the table's recorded size; a mismatch is reported, but fields
  // already read are kept.
  if (position != data_start + used)
    damaged(fmt::format("its fields take {} bytes, but the table records {}", position - data_start, used));
}

}  // namespace

// The stream's size, allocated size and default crypto id are the first three little-endian words.
std::optional<DataStream> decode_data_stream(host::Bytes bytes) {
  if (bytes.size() < kDataStreamMinSize) return std::nullopt;
  return DataStream{.size = load_le<std::uint64_t>(bytes, 0x00),
                    .alloced_size = load_le<std::uint64_t>(bytes, 0x08),
                    .default_crypto_id = load_le<std::uint64_t>(bytes, 0x10)};
}

// Fails only on a value shorter than kMinSize; damage in the extended fields is recorded on the
// record instead.
ApfsResult<InodeRecord> InodeRecord::parse(std::uint64_t inode, host::Bytes value) {
  if (value.size() < kMinSize)
    return corrupt("j_inode_val_t for OID {} shorter than 92 bytes ({})", inode, value.size());
  InodeRecord record{.inode = inode,
                     .parent_id = load_le<std::uint64_t>(value, 0x00),
                     .private_id = load_le<std::uint64_t>(value, 0x08),
                     .created = load_le<std::uint64_t>(value, 0x10),
                     .modified = load_le<std::uint64_t>(value, 0x18),
                     .changed = load_le<std::uint64_t>(value, 0x20),
                     .accessed = load_le<std::uint64_t>(value, 0x28),
                     .internal_flags = load_le<std::uint64_t>(value, 0x30),
                     .nlink_or_children = static_cast<std::int32_t>(load_le<std::uint32_t>(value, 0x38)),
                     .bsd_flags = load_le<std::uint32_t>(value, 0x44),
                     .uid = load_le<std::uint32_t>(value, 0x48),
                     .gid = load_le<std::uint32_t>(value, 0x4c),
                     .mode = load_le<std::uint16_t>(value, 0x50),
                     .uncompressed_size = load_le<std::uint64_t>(value, 0x54),
                     .name = std::nullopt,
                     .dstream = std::nullopt,
                     .xfield_damage = std::nullopt};
  read_extended_fields(value, record);
  return record;
}

}  // namespace vandrel::core
