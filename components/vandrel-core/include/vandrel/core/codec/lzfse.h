#pragma once

#include <cstddef>

#include "vandrel/core/base/error.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

// Decodes an LZFSE stream into exactly `size` bytes.
//
// The stream is a run of blocks: stored ("bvx-"), LZVN ("bvxn"), entropy-coded
// ("bvx1", "bvx2") and the end marker ("bvx$"). The walk also ends, without
// error, when fewer than four bytes remain. Matches may reach back into earlier
// blocks of the same stream. Every header field, table and bit stream is
// checked; nothing is written past `size`; output shorter than `size`, or a
// block whose output differs from its stated length, is an error. A block that
// is none of these kinds is UnsupportedCompression(11).
[[nodiscard]] ApfsResult<host::Buffer> decompress_lzfse_stream(host::Bytes input, std::size_t size);

// The same into `out`, which it fills exactly.
[[nodiscard]] ApfsResult<void> decompress_lzfse_into(host::Bytes input, host::MutableBytes out);

}  // namespace vandrel::core
