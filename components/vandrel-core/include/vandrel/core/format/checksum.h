#pragma once

#include <cstdint>

#include "vandrel/core/base/error.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

// Fletcher-64 of a metadata block over its bytes from offset 8 on, the value
// that belongs in its first eight bytes. A block whose length is not a
// multiple of 4 has the checksum 0; the caller has checked it is 32 bytes or
// more.
[[nodiscard]] std::uint64_t compute_block_checksum(host::Bytes block);

// True when the block is at least 32 bytes and its stored checksum matches.
[[nodiscard]] bool block_checksum_valid(host::Bytes block);

// Success, InvalidStructure for a block shorter than 32 bytes, or
// ChecksumMismatch naming `block_number`.
[[nodiscard]] ApfsResult<void> verify_block_checksum(std::uint64_t block_number, host::Bytes block);

}  // namespace vandrel::core
