#pragma once

#include <cstddef>
#include <cstdint>

#include "vandrel/core/base/error.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

inline constexpr std::size_t kObjectHeaderSize = 32;
// The low 16 bits of the type word are the type proper; the rest are flags.
inline constexpr std::uint32_t kObjectTypeMask = 0xffff;

// The header every metadata block begins with.
struct ObjectHeader {
  std::uint64_t checksum = 0;
  std::uint64_t oid = 0;
  std::uint64_t xid = 0;
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
};

// Checks only that the 32 bytes are there; the checksum and what the type
// must be are the caller's business.
[[nodiscard]] ApfsResult<ObjectHeader> decode_object_header(host::Bytes bytes);

}  // namespace vandrel::core
