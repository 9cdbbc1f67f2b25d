#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "vandrel/core/base/error.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

// The data stream of an inode or of an attribute kept in a stream.
struct DataStream {
  std::uint64_t size = 0;
  std::uint64_t alloced_size = 0;
  std::uint64_t default_crypto_id = 0;
};

// The size, allocated size and default crypto id at the start of a stored
// data stream; nothing when fewer than kDataStreamMinSize bytes are given.
inline constexpr std::size_t kDataStreamMinSize = 24;
[[nodiscard]] std::optional<DataStream> decode_data_stream(host::Bytes bytes);

// An inode record (type 3) with its name and data-stream extended fields.
struct InodeRecord {
  static constexpr std::size_t kMinSize = 92;
  static constexpr std::uint32_t kBsdCompressed = 0x20;

  std::uint64_t inode = 0;  // the object id the record is keyed by
  std::uint64_t parent_id = 0;
  std::uint64_t private_id = 0;
  std::uint64_t created = 0;
  std::uint64_t modified = 0;
  std::uint64_t changed = 0;
  std::uint64_t accessed = 0;
  std::uint64_t internal_flags = 0;
  std::int32_t nlink_or_children = 0;
  std::uint32_t bsd_flags = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint16_t mode = 0;
  std::uint64_t uncompressed_size = 0;
  std::optional<std::string> name;
  std::optional<DataStream> dstream;
  // Why the extended fields do not parse (a field past the value's end, a
  // table whose sizes disagree, an unknown type, a data stream too short),
  // when they do not: the name and data stream may then be missing or wrong,
  // so the reads that need them refuse the inode.
  std::optional<std::string> xfield_damage;

  // Checks the fixed part's size; damaged extended fields are noted in
  // `xfield_damage`, not an error here (a later field of a type replaces an
  // earlier one).
  [[nodiscard]] static ApfsResult<InodeRecord> parse(std::uint64_t inode, host::Bytes value);
};

}  // namespace vandrel::core
