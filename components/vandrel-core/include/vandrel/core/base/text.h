#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vandrel/host/bytes.h"

namespace vandrel::core {

// The 64-bit little-endian value at `position`; the caller has checked that
// the eight bytes are there.
[[nodiscard]] inline std::uint64_t read_u64_le(host::Bytes bytes, std::size_t position) {
  return host::load_le<std::uint64_t>(bytes, position);
}

// The bytes up to the first zero byte or `max_length`, whichever comes first,
// with each invalid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string read_c_string(host::Bytes bytes, std::size_t max_length);

}  // namespace vandrel::core
