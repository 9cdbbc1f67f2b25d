#include "codec/lzfse_entropy_internal.h"

#include <bit>
#include <cstring>
#include <optional>

#include "codec/lz_copy_internal.h"
#include "vandrel/host/try.h"

namespace vandrel::core::lzfse {
namespace {

// Extra bits and base values of the L, M and D symbols.
constexpr std::array<std::uint8_t, kLSymbols> kLBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<std::uint32_t, kLSymbols> kLBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                         10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
constexpr std::array<std::uint8_t, kMSymbols> kMBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<std::uint32_t, kMSymbols> kMBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                         10, 11, 12, 13, 14, 15, 16, 24, 56, 312};

// Distances: four symbols per bit width from 0 to 15 extra bits, each base
// following on from the last symbol's range.
constexpr std::array<std::uint8_t, kDSymbols> make_d_bits() {
  std::array<std::uint8_t, kDSymbols> bits{};
  for (std::size_t i = 0; i < kDSymbols; ++i) bits[i] = static_cast<std::uint8_t>(i / 4);
  return bits;
}
constexpr std::array<std::uint8_t, kDSymbols> kDBits = make_d_bits();
constexpr std::array<std::uint32_t, kDSymbols> make_d_base() {
  std::array<std::uint32_t, kDSymbols> base{};
  for (std::size_t i = 1; i < kDSymbols; ++i) base[i] = base[i - 1] + (std::uint32_t{1} << kDBits[i - 1]);
  return base;
}
constexpr std::array<std::uint32_t, kDSymbols> kDBase = make_d_base();
static_assert(kDBase[4] == 4 && kDBase[5] == 6 && kDBase[63] == 229372);

constexpr std::uint64_t low_bits(std::uint64_t value, unsigned count) {
  return value & ((std::uint64_t{1} << count) - 1);  // count < 64
}

std::uint64_t get_field(std::uint64_t word, unsigned offset, unsigned width) { return low_bits(word >> offset, width); }

// One frequency of a v2 header, from a prefix code read low bit first:
// 2, 3 or 5 bits for 0 to 7, 8 bits for 8 to 23, 14 bits for 24 to 1047.
std::uint16_t decode_frequency(std::uint32_t bits, unsigned& length) {
  static constexpr std::array<std::uint8_t, 32> kLength = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                                           2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
  static constexpr std::array<std::uint8_t, 32> kValue = {0, 2, 1, 4, 0, 3, 1, 0, 0, 2, 1, 5, 0, 3, 1, 0,
                                                          0, 2, 1, 6, 0, 3, 1, 0, 0, 2, 1, 7, 0, 3, 1, 0};
  const std::uint32_t index = bits & 31;
  length = kLength[index];
  if (length == 8) return static_cast<std::uint16_t>(8 + ((bits >> 4) & 0xf));
  if (length == 14) return static_cast<std::uint16_t>(24 + ((bits >> 4) & 0x3ff));
  return kValue[index];
}

[[nodiscard]] bool decode_frequencies(host::Bytes packed, std::array<std::uint16_t, kFrequencyCount>& out) {
  out.fill(0);
  if (packed.empty()) return true;  // an encoder may leave the tables out
  std::uint32_t accum = 0;
  unsigned accum_bits = 0;
  std::size_t pos = 0;
  for (std::uint16_t& frequency : out) {
    while (pos < packed.size() && accum_bits + 8 <= 32) {
      accum |= std::to_integer<std::uint32_t>(packed[pos++]) << accum_bits;
      accum_bits += 8;
    }
    unsigned length = 0;
    frequency = decode_frequency(accum, length);
    if (length > accum_bits) return false;
    accum >>= length;
    accum_bits -= length;
  }
  // The tables end exactly at the end of the header.
  return accum_bits < 8 && pos == packed.size();
}

[[nodiscard]] bool frequencies_fit(const std::uint16_t* frequencies, std::size_t count, std::size_t states) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += frequencies[i];
  return sum <= states;
}

// For a symbol of frequency f among n states (both powers-of-two aware): state
// j of the symbol reads `bits` more bits and adds them to `delta`. Every
// resulting state is below n. States past the sum of frequencies (a table that
// does not fill all states) read nothing and go to state 0.
struct Transition {
  unsigned bits;
  unsigned delta;
};
Transition transition(unsigned f, unsigned j, unsigned states) {
  const unsigned k = static_cast<unsigned>(std::countl_zero(f) - std::countl_zero(states));
  const unsigned j0 = ((2 * states) >> k) - f;
  if (j < j0) return {k, ((f + j) << k) - states};
  return {k - 1, (j - j0) << (k - 1)};
}

void build_literal_table(const std::uint16_t* frequencies, std::array<LiteralEntry, kLiteralStates>& table) {
  std::size_t t = 0;
  for (unsigned symbol = 0; symbol < kLiteralSymbols; ++symbol) {
    const unsigned f = frequencies[symbol];
    for (unsigned j = 0; j < f; ++j) {
      const Transition next = transition(f, j, kLiteralStates);
      table[t++] = {static_cast<std::uint8_t>(next.bits), static_cast<std::uint8_t>(symbol),
                    static_cast<std::uint16_t>(next.delta)};
    }
  }
  for (; t < table.size(); ++t) table[t] = {0, 0, 0};
}

template <std::size_t States, std::size_t Symbols>
void build_value_table(const std::uint16_t* frequencies, const std::array<std::uint8_t, Symbols>& value_bits,
                       const std::array<std::uint32_t, Symbols>& base, std::array<ValueEntry, States>& table) {
  std::size_t t = 0;
  for (unsigned symbol = 0; symbol < Symbols; ++symbol) {
    const unsigned f = frequencies[symbol];
    for (unsigned j = 0; j < f; ++j) {
      const Transition next = transition(f, j, States);
      table[t++] = {static_cast<std::uint8_t>(next.bits + value_bits[symbol]), value_bits[symbol],
                    static_cast<std::uint16_t>(next.delta), base[symbol]};
    }
  }
  for (; t < table.size(); ++t) table[t] = {0, 0, 0, 0};
}

// A bit stream that the encoder wrote forwards, read backwards from its end:
// `accum` holds `bits` unread bits, the next ones being the bytes below
// `pos`. Plain values, so the decoding loops keep them in registers (output
// bytes may alias anything in memory).
struct BackwardBits {
  std::uint64_t accum;
  unsigned bits;
  std::size_t pos;
};

// Starts at `end`, one past the stream's last byte; `extra` (-7..0) is the
// number of unused high bits in that byte, negated. The encoder leaves them
// zero.
[[nodiscard]] std::optional<BackwardBits> start_backward(const std::byte* base, std::size_t end, int extra) {
  const std::size_t load = extra == 0 ? 7 : 8;
  if (end < load) return std::nullopt;
  std::uint64_t accum = 0;
  std::memcpy(&accum, base + end - load, load);
  if constexpr (std::endian::native == std::endian::big) accum = std::byteswap(accum);
  const auto bits = static_cast<unsigned>(static_cast<int>(load * 8) + extra);
  if ((accum >> bits) != 0) return std::nullopt;
  return BackwardBits{accum, bits, end - load};
}

// Tops the accumulator up to at least 56 bits with whole bytes from below
// `pos`. They may come from before the stream's own first byte (the
// encoder's first bits sit low in the accumulator and are never pulled), but
// never from before base[0]; the 8-byte load never passes the stream's end.
inline bool refill(BackwardBits& in, const std::byte* base) {
  const std::size_t bytes = (63 - in.bits) >> 3;
  if (bytes == 0) return true;
  if (in.pos < bytes) return false;
  in.pos -= bytes;
  std::uint64_t incoming;
  std::memcpy(&incoming, base + in.pos, 8);
  if constexpr (std::endian::native == std::endian::big) incoming = std::byteswap(incoming);
  const auto count = static_cast<unsigned>(bytes * 8);
  in.accum = (in.accum << count) | low_bits(incoming, count);
  in.bits += count;
  return true;
}

// At most 56 bits since the last refill; never more than it holds.
inline std::uint64_t pull(BackwardBits& in, unsigned count) {
  in.bits -= count;
  const std::uint64_t result = in.accum >> in.bits;
  in.accum = low_bits(in.accum, in.bits);
  return result;
}

}  // namespace

ApfsResult<EntropyHeader> decode_entropy_header(host::Bytes input, std::size_t pos, bool v2) {
  const char* const name = v2 ? "bvx2" : "bvx1";
  const host::Bytes block = input.subspan(pos);
  EntropyHeader h;
  if (v2) {
    if (block.size() < kV2FixedHeaderSize) return corrupt("Truncated LZFSE {} header", name);
    h.n_raw_bytes = host::load_le<std::uint32_t>(block, 0x04);
    const auto v0 = host::load_le<std::uint64_t>(block, 0x08);
    const auto v1 = host::load_le<std::uint64_t>(block, 0x10);
    const auto v2w = host::load_le<std::uint64_t>(block, 0x18);
    h.n_literals = static_cast<std::uint32_t>(get_field(v0, 0, 20));
    h.n_literal_payload_bytes = static_cast<std::uint32_t>(get_field(v0, 20, 20));
    h.n_matches = static_cast<std::uint32_t>(get_field(v0, 40, 20));
    h.literal_bits = static_cast<std::int32_t>(get_field(v0, 60, 3)) - 7;
    for (unsigned i = 0; i < 4; ++i) h.literal_state[i] = static_cast<std::uint16_t>(get_field(v1, 10 * i, 10));
    h.n_lmd_payload_bytes = static_cast<std::uint32_t>(get_field(v1, 40, 20));
    h.lmd_bits = static_cast<std::int32_t>(get_field(v1, 60, 3)) - 7;
    h.header_size = static_cast<std::size_t>(get_field(v2w, 0, 32));
    h.l_state = static_cast<std::uint16_t>(get_field(v2w, 32, 10));
    h.m_state = static_cast<std::uint16_t>(get_field(v2w, 42, 10));
    h.d_state = static_cast<std::uint16_t>(get_field(v2w, 52, 10));
    if (h.header_size < kV2FixedHeaderSize) return corrupt("Invalid LZFSE bvx2 header size {}", h.header_size);
    if (block.size() < h.header_size) return corrupt("Truncated LZFSE {} header", name);
    if (!decode_frequencies(block.subspan(kV2FixedHeaderSize, h.header_size - kV2FixedHeaderSize), h.frequencies))
      return corrupt("Invalid LZFSE bvx2 frequency table");
  } else {
    if (block.size() < kV1HeaderSize) return corrupt("Truncated LZFSE {} header", name);
    h.n_raw_bytes = host::load_le<std::uint32_t>(block, 0x04);
    h.n_literals = host::load_le<std::uint32_t>(block, 0x0c);
    h.n_matches = host::load_le<std::uint32_t>(block, 0x10);
    h.n_literal_payload_bytes = host::load_le<std::uint32_t>(block, 0x14);
    h.n_lmd_payload_bytes = host::load_le<std::uint32_t>(block, 0x18);
    h.literal_bits = static_cast<std::int32_t>(host::load_le<std::uint32_t>(block, 0x1c));
    for (unsigned i = 0; i < 4; ++i) h.literal_state[i] = host::load_le<std::uint16_t>(block, 0x20 + 2 * i);
    h.lmd_bits = static_cast<std::int32_t>(host::load_le<std::uint32_t>(block, 0x28));
    h.l_state = host::load_le<std::uint16_t>(block, 0x2c);
    h.m_state = host::load_le<std::uint16_t>(block, 0x2e);
    h.d_state = host::load_le<std::uint16_t>(block, 0x30);
    for (std::size_t i = 0; i < kFrequencyCount; ++i)
      h.frequencies[i] = host::load_le<std::uint16_t>(block, 0x32 + 2 * i);
    h.header_size = kV1HeaderSize;
  }

  const std::uint16_t* f = h.frequencies.data();
  const bool states_ok = h.literal_state[0] < kLiteralStates && h.literal_state[1] < kLiteralStates &&
                         h.literal_state[2] < kLiteralStates && h.literal_state[3] < kLiteralStates &&
                         h.l_state < kLStates && h.m_state < kMStates && h.d_state < kDStates;
  const bool bits_ok = h.literal_bits >= -7 && h.literal_bits <= 0 && h.lmd_bits >= -7 && h.lmd_bits <= 0;
  const bool tables_ok = frequencies_fit(f, kLSymbols, kLStates) &&
                         frequencies_fit(f + kLSymbols, kMSymbols, kMStates) &&
                         frequencies_fit(f + kLSymbols + kMSymbols, kDSymbols, kDStates) &&
                         frequencies_fit(f + kLSymbols + kMSymbols + kDSymbols, kLiteralSymbols, kLiteralStates);
  if (!states_ok || !bits_ok || !tables_ok) return corrupt("Invalid LZFSE {} block header", name);
  if (h.n_literals > kMaxLiterals || h.n_matches > kMaxMatches)
    return corrupt("LZFSE {} block holds {} literals and {} matches, more than one block may", name, h.n_literals,
                   h.n_matches);
  const std::size_t payload = std::size_t{h.n_literal_payload_bytes} + h.n_lmd_payload_bytes;
  if (block.size() - h.header_size < payload) return corrupt("Truncated LZFSE {} payload", name);
  return h;
}

namespace {

// Decodes the block's literal bytes into scratch.literals: four interleaved
// states over one stream, four literals per refill.
[[nodiscard]] ApfsResult<void> decode_literals(host::Bytes input, std::size_t stream_end, const EntropyHeader& h,
                                               const char* name, EntropyScratch& scratch) {
  const auto start = start_backward(input.data(), stream_end, h.literal_bits);
  if (!start) return corrupt("Corrupt LZFSE {} literal stream", name);
  BackwardBits in = *start;
  const std::byte* const base = input.data();
  const LiteralEntry* const table = scratch.literal_table.data();
  unsigned states[4] = {h.literal_state[0], h.literal_state[1], h.literal_state[2], h.literal_state[3]};
  std::byte* const lit = scratch.literals.data();
  for (std::size_t i = 0; i < h.n_literals; i += 4) {
    // Four literals take at most 40 bits.
    if (!refill(in, base)) return corrupt("Corrupt LZFSE {} literal stream", name);
    for (unsigned j = 0; j < 4; ++j) {
      const LiteralEntry entry = table[states[j] & (kLiteralStates - 1)];
      states[j] = entry.delta + static_cast<unsigned>(pull(in, entry.bits));
      lit[i + j] = std::byte{entry.symbol};
    }
  }
  return {};
}

// Decodes the (literal run, match length, distance) triples and writes each
// run of literals and its match to out from `op`; returns the new `op`. Each
// triple is checked once: its literals inside the block's, its output inside
// the block's raw length, its distance inside the output so far.
[[nodiscard]] ApfsResult<std::size_t> execute_matches(host::Bytes input, std::size_t stream_end, const EntropyHeader& h,
                                                      const char* name, const EntropyScratch& scratch,
                                                      host::MutableBytes out, std::size_t op) {
  const auto start = start_backward(input.data(), stream_end, h.lmd_bits);
  if (!start) return corrupt("Corrupt LZFSE {} match stream", name);
  BackwardBits in = *start;
  const std::byte* const base = input.data();
  unsigned l_state = h.l_state;
  unsigned m_state = h.m_state;
  unsigned d_state = h.d_state;
  std::byte* const dst = out.data();
  const std::byte* lit = scratch.literals.data();
  std::size_t literals_left = h.n_literals;
  const std::size_t out_end = out.size();
  const std::size_t block_out_end = op + h.n_raw_bytes;
  std::size_t distance = 0;  // none yet: a match before the first distance fails
  const auto value = [&in](unsigned& state, const ValueEntry* table, unsigned states) -> std::size_t {
    const ValueEntry entry = table[state & (states - 1)];
    const std::uint64_t pulled = pull(in, entry.total_bits);
    state = entry.delta + static_cast<unsigned>(pulled >> entry.value_bits);
    return entry.base + static_cast<std::size_t>(low_bits(pulled, entry.value_bits));
  };
  for (std::uint32_t i = 0; i < h.n_matches; ++i) {
    // The three values take at most 54 bits.
    if (!refill(in, base)) return corrupt("Corrupt LZFSE {} match stream", name);
    const std::size_t literal_run = value(l_state, scratch.l_table.data(), kLStates);
    const std::size_t match = value(m_state, scratch.m_table.data(), kMStates);
    const std::size_t new_distance = value(d_state, scratch.d_table.data(), kDStates);
    if (new_distance != 0) distance = new_distance;

    if (literal_run > literals_left) [[unlikely]]
      return corrupt("LZFSE {} literal run past the block's literals", name);
    if (block_out_end - op < literal_run + match) [[unlikely]]
      return corrupt("LZFSE output exceeded declared size");
    if (distance == 0 || distance > op + literal_run) [[unlikely]]
      return corrupt("LZFSE invalid match distance {} at output offset {}", distance, op + literal_run);
    const bool wide = out_end - op - literal_run - match >= lz::kWideSlack;
    if (wide) [[likely]] {
      lz::wide_copy(dst + op, lit, literal_run);  // the literal buffer has slack too
    } else if (literal_run != 0) {
      std::memcpy(dst + op, lit, literal_run);
    }
    op += literal_run;
    lit += literal_run;
    literals_left -= literal_run;
    if (match != 0) {
      lz::copy_lz_match(dst + op, distance, match, wide);
      op += match;
    }
  }
  return op;
}

}  // namespace

ApfsResult<EntropyBlockEnd> decode_entropy_block(host::Bytes input, std::size_t pos, bool v2, host::MutableBytes out,
                                                 std::size_t op, EntropyScratch& scratch) {
  const char* const name = v2 ? "bvx2" : "bvx1";
  const EntropyHeader h = VANDREL_TRY(decode_entropy_header(input, pos, v2));
  if (out.size() - op < h.n_raw_bytes) return corrupt("LZFSE output exceeded declared size");

  const std::uint16_t* f = h.frequencies.data();
  build_value_table(f, kLBits, kLBase, scratch.l_table);
  build_value_table(f + kLSymbols, kMBits, kMBase, scratch.m_table);
  build_value_table(f + kLSymbols + kMSymbols, kDBits, kDBase, scratch.d_table);
  build_literal_table(f + kLSymbols + kMSymbols + kDSymbols, scratch.literal_table);

  // The literal stream, then the match stream, each read backwards from its end.
  const std::size_t lmd_start = pos + h.header_size + h.n_literal_payload_bytes;
  const std::size_t block_end = lmd_start + h.n_lmd_payload_bytes;
  VANDREL_TRY_VOID(decode_literals(input, lmd_start, h, name, scratch));
  const std::size_t end = VANDREL_TRY(execute_matches(input, block_end, h, name, scratch, out, op));
  if (end - op != h.n_raw_bytes)
    return corrupt("LZFSE {} block decoded to {} bytes, {} expected", name, end - op, h.n_raw_bytes);
  return EntropyBlockEnd{.next_input = block_end, .next_output = end};
}

}  // namespace vandrel::core::lzfse
