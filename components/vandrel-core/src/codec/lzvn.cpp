/*
 * Decodes LZVN streams. Each opcode byte is classified once through a 256-entry table and then
 * gives a count of literal bytes to copy from the input and a match to copy from earlier output at
 * the kept distance. decode_lzvn_into writes into a caller's buffer from a start offset and
 * succeeds only when the stream fills that buffer exactly. decode_lzvn_block caps the size,
 * allocates the buffer and decodes from offset 0.
 */
#include "vandrel/core/codec/lzvn.h"

#include <array>
#include <cerrno>

#include "codec/lz_copy_internal.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

enum class Op : std::uint8_t {
  small_distance,
  medium_distance,
  large_distance,
  previous_distance,
  small_literal,
  large_literal,
  small_match,
  large_match,
  end_of_stream,
  no_op,
};

// The order of tests matters: 0x06, 0x0e and 0x16 also have low bits 6, and 0xa0–0xbf are taken
// before the low-bit tests. Any byte left over is sorted by its low three bits, so 0xc2 (low bits
// 2, top bits 3) is a small-distance opcode with 3 literals.
constexpr std::array<Op, 256> make_op_table() {
  std::array<Op, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    if (b == 0x06) {
      table[b] = Op::end_of_stream;
    } else if (b == 0x0e || b == 0x16) {
      table[b] = Op::no_op;
    } else if (b == 0xe0) {
      table[b] = Op::large_literal;
    } else if (b > 0xe0 && b <= 0xef) {
      table[b] = Op::small_literal;
    } else if (b == 0xf0) {
      table[b] = Op::large_match;
    } else if (b > 0xf0) {
      table[b] = Op::small_match;
    } else if (b >= 0xa0 && b <= 0xbf) {
      table[b] = Op::medium_distance;
    } else if ((b & 7) == 6) {
      table[b] = Op::previous_distance;
    } else if ((b & 7) == 7) {
      table[b] = Op::large_distance;
    } else {
      table[b] = Op::small_distance;
    }
  }
  return table;
}

constexpr std::array<Op, 256> kOps = make_op_table();

inline unsigned byte_at(const std::byte* p, std::size_t i) { return std::to_integer<unsigned>(p[i]); }

}  // namespace

ApfsResult<void> decode_lzvn_into(host::Bytes input, host::MutableBytes out, std::size_t start) {
  const std::byte* const src = input.data();
  std::byte* const dst = out.data();
  const std::size_t in_end = input.size();
  const std::size_t out_end = out.size();
  // start may equal out_end; the stream must then produce nothing.
  if (start > out_end) return corrupt("LZVN output starts at {} bytes, past its end at {}", start, out_end);
  std::size_t ip = 0;
  std::size_t op = start;
  std::size_t distance = 0;  // the kept distance; 0 until an opcode sets one

  while (ip < in_end) {
    const unsigned b = byte_at(src, ip);
    // Most opcodes of real streams carry at most three literals and a match
    // of 3 to 10 bytes (small, large and previous distance): away from both
    // ends they are decoded here with fixed-size moves.
    const Op op_class = kOps[b];
    // Input must hold 19 bytes past ip (a 3-byte header plus a 16-byte literal read). Output must
    // leave room for 3 literals, a 10-byte match and the wide slack, so no field here needs its
    // own bounds check.
    if ((op_class == Op::small_distance || op_class == Op::large_distance || op_class == Op::previous_distance) &&
        in_end - ip >= 3 + 16 && out_end - op >= 3 + 10 + lz::kWideSlack) {
      // For b = 0x4a this gives 1 literal and a match of 1 + 3 = 4 bytes; low bits 2 make it
      // small-distance, with distance (2 << 8) | next byte.
      const std::size_t literals = b >> 6;
      const std::size_t match = ((b >> 3) & 7) + 3;
      std::size_t header = 1;
      std::size_t new_distance = distance;
      if (op_class == Op::small_distance) {
        header = 2;
        new_distance = ((b & 7) << 8) | byte_at(src, ip + 1);
      } else if (op_class == Op::large_distance) {
        header = 3;
        new_distance = byte_at(src, ip + 1) | (byte_at(src, ip + 2) << 8);
      }
      // This always moves 16 bytes, though at most 3 are literals. The spare bytes stay inside the
      // room checked above, and later output overwrites them.
      lz::copy16(dst + op, src + ip + header);
      op += literals;
      ip += header + literals;
      // The new distance is kept only once it is valid: 0, or a distance reaching before out[0],
      // fails.
      if (new_distance == 0 || new_distance > op) [[unlikely]]
        return corrupt("LZVN invalid match distance {} at output offset {}", new_distance, op);
      distance = new_distance;
      lz::copy_lz_match(dst + op, distance, match, true);
      op += match;
      continue;
    }

    std::size_t header = 1;  // opcode bytes before the literals
    std::size_t literals = 0;
    std::size_t match = 0;
    switch (op_class) {
      case Op::small_distance:
        if (in_end - ip < 2) return corrupt("LZVN small-dist truncated");
        header = 2;
        literals = b >> 6;
        match = ((b >> 3) & 7) + 3;
        distance = ((b & 7) << 8) | byte_at(src, ip + 1);
        if (in_end - ip - header < literals) return corrupt("LZVN small-dist literal truncated");
        break;
      case Op::medium_distance: {
        if (in_end - ip < 3) return corrupt("LZVN medium match truncated");
        const unsigned b1 = byte_at(src, ip + 1);
        header = 3;
        literals = (b >> 3) & 3;
        // The medium form spreads the match length over two bytes, giving 3 to 34, and the
        // distance over 14 bits, giving at most 16383.
        match = (((b & 7) << 2) | (b1 & 3)) + 3;
        distance = (byte_at(src, ip + 2) << 6) | (b1 >> 2);
        if (in_end - ip - header < literals) return corrupt("LZVN medium literal truncated");
        break;
      }
      case Op::large_distance:
        if (in_end - ip < 3) return corrupt("LZVN large-dist truncated");
        header = 3;
        literals = b >> 6;
        match = ((b >> 3) & 7) + 3;
        distance = byte_at(src, ip + 1) | (byte_at(src, ip + 2) << 8);
        if (in_end - ip - header < literals) return corrupt("LZVN large-dist literal truncated");
        break;
      // This reuses the distance kept from an earlier opcode; if none was set it is still 0, and
      // the match of at least 3 bytes fails below.
      case Op::previous_distance:
        literals = b >> 6;
        match = ((b >> 3) & 7) + 3;
        if (in_end - ip - header < literals) return corrupt("LZVN prev-dist literal truncated");
        break;
      case Op::small_literal:
        literals = b & 0x0f;
        if (in_end - ip - header < literals) return corrupt("LZVN small literal truncated");
        break;
      case Op::large_literal:
        if (in_end - ip < 2) return corrupt("LZVN large literal length truncated");
        header = 2;
        literals = byte_at(src, ip + 1) + 16;
        if (in_end - ip - header < literals) return corrupt("LZVN large literal data truncated");
        break;
      case Op::small_match:
        match = b & 0x0f;
        break;
      case Op::large_match:
        if (in_end - ip < 2) return corrupt("LZVN large match truncated");
        header = 2;
        match = byte_at(src, ip + 1) + 16;
        break;
      case Op::end_of_stream:
        // Input after this marker is ignored, and the final length check still applies.
        ip = in_end;
        continue;
      case Op::no_op:
        ip += 1;
        continue;
    }

    // One check per opcode: the literals and the match both fit in the output.
    if (out_end - op < literals + match) return corrupt("LZVN output exceeded declared limit");
    const std::size_t literal_at = ip + header;
    ip = literal_at + literals;
    // wide holds only when this opcode's literals and match leave at least kWideSlack bytes of out
    // after them, so both copies may overrun their lengths inside out.
    const bool wide = out_end - op - literals - match >= lz::kWideSlack;
    if (literals != 0) {
      // The wide literal copy may read past the literals, so the input must also hold kWideSlack
      // bytes after them.
      if (wide && in_end - ip >= lz::kWideSlack) {
        lz::wide_copy(dst + op, src + literal_at, literals);
      } else {
        std::memcpy(dst + op, src + literal_at, literals);
      }
      op += literals;
    }
    if (match != 0) {
      // Bytes before start are valid match sources; only distances reaching before out[0] fail.
      if (distance == 0 || distance > op)
        return corrupt("LZVN invalid match distance {} at output offset {}", distance, op);
      lz::copy_lz_match(dst + op, distance, match, wide);
      op += match;
    }
  }
  // This check also catches input that runs out, or an end marker that comes, before out is full.
  if (op != out_end) return corrupt("LZVN output ended at {} bytes, {} expected", op, out_end);
  return {};
}

ApfsResult<host::Buffer> decode_lzvn_block(host::Bytes input, std::size_t size) {
  // The size is checked against the cap before any allocation, and a failed allocation is returned
  // as an ENOMEM I/O error.
  if (size > kDecompressedSizeCap)
    return corrupt("LZVN output size {} exceeds safety cap ({} bytes)", size, kDecompressedSizeCap);
  auto out = host::try_make_buffer(size);
  if (!out) return std::unexpected(ApfsError::io(ENOMEM));
  VANDREL_TRY_VOID(decode_lzvn_into(input, *out, 0));
  return *std::move(out);
}

}  // namespace vandrel::core
