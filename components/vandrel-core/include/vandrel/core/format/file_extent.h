#pragma once

#include <cstdint>
#include <optional>

#include "vandrel/host/bytes.h"

namespace vandrel::core {

// One file extent record (type 8) as the front end sees it. A physical block
// of 0 is a hole.
struct ExtentInfo {
  std::uint64_t logical_offset = 0;
  std::uint64_t length_bytes = 0;
  std::uint64_t phys_block = 0;
  std::uint64_t crypto_id = 0;

  friend bool operator==(const ExtentInfo&, const ExtentInfo&) = default;
};

// The extent of a record, or nothing when the key is shorter than 16 bytes or
// the value shorter than 24 (such records are passed over). The top 8 bits of
// the stored length are flags and are dropped.
[[nodiscard]] std::optional<ExtentInfo> decode_file_extent(host::Bytes key, host::Bytes value);

// The extent of a sealed volume's file-extent tree record (key: private id,
// logical address; value: length and flags, physical block), or nothing when
// the key or the value is shorter than 16 bytes. Such extents carry no crypto id.
[[nodiscard]] std::optional<ExtentInfo> decode_sealed_file_extent(host::Bytes key, host::Bytes value);

}  // namespace vandrel::core
