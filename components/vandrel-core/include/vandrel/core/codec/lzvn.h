#pragma once

#include <cstddef>
#include <cstdint>

#include "vandrel/core/base/error.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

// No decoder of file data produces more than this many bytes in one call; it
// bounds the memory a hostile size field can make us allocate.
inline constexpr std::uint64_t kDecompressedSizeCap = 268'435'456;

// Decodes one LZVN stream into exactly `size` bytes.
//
// Decoding ends at the end-of-stream opcode (0x06; whatever follows it is
// ignored) or at the end of the input. Every opcode's bytes and literals are
// checked to lie inside the input, every match distance to lie inside the
// output, and every literal run and match to fit in `size`: nothing is written
// past it. Output shorter than `size` is an error, as is a `size` above
// kDecompressedSizeCap. Opcodes that encoders never emit (0x1e-0x3e in steps
// of 8, 0x70-0x7f, 0xd0-0xdf) decode by the rule of their low three bits.
[[nodiscard]] ApfsResult<host::Buffer> decode_lzvn_block(host::Bytes input, std::size_t size);

// The same into out[start, out.size()), which it fills exactly. Matches may
// reach back into out[0, start): the output of earlier blocks of one stream.
[[nodiscard]] ApfsResult<void> decode_lzvn_into(host::Bytes input, host::MutableBytes out, std::size_t start);

}  // namespace vandrel::core
