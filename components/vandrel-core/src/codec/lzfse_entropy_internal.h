#pragma once

// The entropy-coded LZFSE block ("bvx1", "bvx2"): its header, the finite-state
// entropy tables built from its symbol frequencies, and the decoding of its
// literal and match streams. Inside the component only.

#include <array>
#include <cstddef>
#include <cstdint>

#include "vandrel/core/base/error.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core::lzfse {

inline constexpr std::size_t kLiteralStates = 1024;
inline constexpr std::size_t kLStates = 64;
inline constexpr std::size_t kMStates = 64;
inline constexpr std::size_t kDStates = 256;
inline constexpr std::size_t kLSymbols = 20;
inline constexpr std::size_t kMSymbols = 20;
inline constexpr std::size_t kDSymbols = 64;
inline constexpr std::size_t kLiteralSymbols = 256;
inline constexpr std::size_t kFrequencyCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;
inline constexpr std::size_t kMaxLiterals = 40'000;
inline constexpr std::size_t kMaxMatches = 10'000;
inline constexpr std::size_t kV1HeaderSize = 772;
inline constexpr std::size_t kV2FixedHeaderSize = 32;

// A block header in one form for both versions. Frequencies are in the order
// L (literal run length), M (match length), D (distance), literal bytes.
struct EntropyHeader {
  std::uint32_t n_raw_bytes = 0;
  std::uint32_t n_literals = 0;
  std::uint32_t n_matches = 0;
  std::uint32_t n_literal_payload_bytes = 0;
  std::uint32_t n_lmd_payload_bytes = 0;
  std::int32_t literal_bits = 0;  // -7..0: unused bits of the stream's last byte, negated
  std::array<std::uint16_t, 4> literal_state{};
  std::int32_t lmd_bits = 0;
  std::uint16_t l_state = 0;
  std::uint16_t m_state = 0;
  std::uint16_t d_state = 0;
  std::array<std::uint16_t, kFrequencyCount> frequencies{};
  std::size_t header_size = 0;  // bytes from the magic to the literal payload
};

// Decodes and validates the header of the block at input[pos] (v2: "bvx2",
// else "bvx1"): states inside their tables, frequencies summing to at most
// the table size, counts within one block's limits, and the header and both
// payloads inside the input.
[[nodiscard]] ApfsResult<EntropyHeader> decode_entropy_header(host::Bytes input, std::size_t pos, bool v2);

struct LiteralEntry {
  std::uint8_t bits;
  std::uint8_t symbol;
  std::uint16_t delta;
};

struct ValueEntry {
  std::uint8_t total_bits;  // state bits + extra value bits
  std::uint8_t value_bits;
  std::uint16_t delta;
  std::uint32_t base;
};

// Working memory of one stream's entropy-coded blocks, made once per stream.
struct EntropyScratch {
  std::array<LiteralEntry, kLiteralStates> literal_table;
  std::array<ValueEntry, kLStates> l_table;
  std::array<ValueEntry, kMStates> m_table;
  std::array<ValueEntry, kDStates> d_table;
  // Slack past the largest literal count lets literal runs be copied in
  // 16-byte moves and literals be decoded four at a time.
  std::array<std::byte, kMaxLiterals + 64> literals;
};

struct EntropyBlockEnd {
  std::size_t next_input;
  std::size_t next_output;
};

// Decodes the block at input[pos] into out[op, op + its raw length); matches
// may reach back to out[0]. Fails when the block's output would pass
// out.size() or differs from its raw length.
[[nodiscard]] ApfsResult<EntropyBlockEnd> decode_entropy_block(host::Bytes input, std::size_t pos, bool v2,
                                                               host::MutableBytes out, std::size_t op,
                                                               EntropyScratch& scratch);

}  // namespace vandrel::core::lzfse
