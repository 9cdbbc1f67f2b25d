#include "vandrel/core/format/inode_record.h"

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

// Reads the name and data-stream fields. Every bound is checked against the
// value's length; all sums stay below 2^20, so none can wrap.
void read_extended_fields(host::Bytes value, InodeRecord& record) {
  if (value.size() <= kXfieldDescriptors) return;
  const std::size_t count = load_le<std::uint16_t>(value, kXfieldCount);
  const std::size_t used = load_le<std::uint16_t>(value, kXfieldUsed);
  const std::size_t data_start = kXfieldDescriptors + kXfieldDescriptorSize * count;
  if (count == 0 || value.size() < data_start || value.size() < data_start + used) return;
  std::size_t position = data_start;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t descriptor = kXfieldDescriptors + kXfieldDescriptorSize * i;
    const auto type = std::to_integer<std::uint8_t>(value[descriptor]);
    const std::size_t size = load_le<std::uint16_t>(value, descriptor + 2);
    if (position + size > value.size()) break;
    const host::Bytes data = value.subspan(position, size);
    if (type == kXfieldName) {
      record.name = read_c_string(data, size);
    } else if (type == kXfieldDataStream) {
      if (auto stream = decode_data_stream(data)) record.dstream = *stream;
    }
    position += (size + 7) / 8 * 8;
  }
}

}  // namespace

std::optional<DataStream> decode_data_stream(host::Bytes bytes) {
  if (bytes.size() < kDataStreamMinSize) return std::nullopt;
  return DataStream{.size = load_le<std::uint64_t>(bytes, 0x00),
                    .alloced_size = load_le<std::uint64_t>(bytes, 0x08),
                    .default_crypto_id = load_le<std::uint64_t>(bytes, 0x10)};
}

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
                     .dstream = std::nullopt};
  read_extended_fields(value, record);
  return record;
}

}  // namespace vandrel::core
