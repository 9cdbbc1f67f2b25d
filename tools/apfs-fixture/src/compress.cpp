/*
 * Produces the bytes of compressed fixture files: zlib through libdeflate, an LZVN encoder that
 * emits only literal and match opcodes, and LZFSE streams wrapping either stored data or LZVN
 * output. `make_decmpfs` picks a type number from the spec, encodes inline payloads into the
 * 16-byte-headed decmpfs attribute, or splits data into 64 KiB chunks and assembles a resource
 * fork. The fork is either the classic resource layout for zlib (`zlib_fork`) or an offset table
 * followed by chunks (`chunked_fork`). Pre-encoded chunks from the spec bypass the encoders
 * entirely.
 */
#include "compress.h"

#include <fmt/format.h>
#include <libdeflate.h>

#include <array>
#include <memory>
#include <vector>

#include "vandrel/host/bytes.h"

namespace vandrel::fixture {
namespace {

constexpr std::size_t kChunk = 65'536;
constexpr std::uint32_t kMagic = 0x636d7066;  // "fpmc"
// 255 + 16: the longest run one extended literal opcode can carry, since its length byte holds run
// - 16.
constexpr std::size_t kMaxLiteralRun = 271;
constexpr std::size_t kMaxDistance = 0xffff;
constexpr std::size_t kMinMatch = 4;

// Both writers append exactly four bytes, truncating wider values.
void put_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}
void put_be32(std::string& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Runs under 16 put the length in the opcode's low bits; longer runs add a byte. Example: 300
// literals become a 271-byte run (0xe0, 255) then a 29-byte run (0xe0, 13).
void put_literals(std::string& out, std::string_view data, std::size_t from, std::size_t to) {
  while (from < to) {
    const std::size_t run = std::min(to - from, kMaxLiteralRun);
    if (run < 16) {
      out.push_back(static_cast<char>(0xe0 | run));
    } else {
      out.push_back(static_cast<char>(0xe0));
      out.push_back(static_cast<char>(run - 16));
    }
    out.append(data.substr(from, run));
    from += run;
  }
}

// A match as one large-distance opcode (3 to 10 bytes) and, for the rest,
// match opcodes that reuse its distance.
void put_match(std::string& out, std::size_t distance, std::size_t length) {
  // `length` is at least `kMinMatch`, so `first - 3` is 1 to 7 and fits the three bits shifted in.
  // The distance follows as two little-endian bytes, at most `kMaxDistance`.
  const std::size_t first = std::min<std::size_t>(length, 10);
  out.push_back(static_cast<char>(((first - 3) << 3) | 7));
  out.push_back(static_cast<char>(distance & 0xff));
  out.push_back(static_cast<char>(distance >> 8));
  // Example: length 40 gives a first opcode for 10, then 30 more as 0xf0 followed by 14.
  for (std::size_t rest = length - first; rest > 0;) {
    if (rest < 16) {
      out.push_back(static_cast<char>(0xf0 | rest));
      rest = 0;
    } else {
      const std::size_t take = std::min<std::size_t>(rest, 271);
      out.push_back(static_cast<char>(0xf0));
      out.push_back(static_cast<char>(take - 16));
      rest -= take;
    }
  }
}

// Reads four bytes at `at`; callers keep `at + 4` within the data. Shifting the 32-bit product
// right by 20 leaves 12 bits, which index the 4096-slot table in `lzvn_encode`.
std::uint32_t hash4(std::string_view data, std::size_t at) {
  const std::uint32_t word = host::load_le<std::uint32_t>(host::as_bytes(data), at);
  return (word * 2654435761u) >> 20;
}

// Takes the chunks by value so an empty list can be padded in place.
std::string chunked_fork(std::vector<std::string> chunks) {
  // A table holds at least two boundaries: an empty file gets one empty chunk.
  if (chunks.empty()) chunks.emplace_back();
  std::string fork;
  // Offsets are absolute within the fork and count the table itself. Example: chunks of 10 and 20
  // bytes give a 12-byte table holding 12, 22 and 42.
  const std::size_t table = 4 * (chunks.size() + 1);
  std::size_t at = table;
  for (const auto& chunk : chunks) {
    put_le32(fork, static_cast<std::uint32_t>(at));
    at += chunk.size();
  }
  put_le32(fork, static_cast<std::uint32_t>(at));
  for (const auto& chunk : chunks) fork += chunk;
  return fork;
}

// The classic resource-fork layout: a 256-byte header, the data (its length,
// then the block table and blocks) and a resource map naming one "cmpf"
// resource.
std::string zlib_fork(const std::vector<std::string>& blocks) {
  std::string data;
  put_le32(data, static_cast<std::uint32_t>(blocks.size()));
  // Block offsets are measured from the start of `data`, which begins with the 4-byte block count.
  std::size_t at = 4 + 8 * blocks.size();
  for (const auto& block : blocks) {
    put_le32(data, static_cast<std::uint32_t>(at));
    put_le32(data, static_cast<std::uint32_t>(block.size()));
    at += block.size();
  }
  for (const auto& block : blocks) data += block;
  constexpr std::uint32_t kDataOffset = 0x100;
  constexpr std::uint32_t kMapLength = 0x32;
  // Four more bytes for the length prefix written before `data` in the fork. Example: one 100-byte
  // block makes `data` 112 bytes, so `data_length` is 116 and the map starts at 0x100 + 116.
  const auto data_length = static_cast<std::uint32_t>(4 + data.size());
  std::string header;
  put_be32(header, kDataOffset);
  put_be32(header, kDataOffset + data_length);
  put_be32(header, data_length);
  put_be32(header, kMapLength);
  // The header is padded with zeros up to `kDataOffset`.
  std::string fork = header;
  fork.resize(kDataOffset, '\0');
  put_be32(fork, static_cast<std::uint32_t>(data.size()));
  fork += data;
  // The map begins with its own copy of the 16-byte header.
  std::string map = header;
  map.append(8, '\0');                                // next map, file reference, attributes
  map += std::string("\x00\x1c\x00\x32\x00\x00", 6);  // type list at 0x1c, name list at 0x32, one type
  map += "cmpf";
  map += std::string("\x00\x00\x00\x0a", 4);  // one resource, its reference list at 0x0a
  map += std::string("\x00\x01\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00", 12);  // id 1, no name, data at 0
  map.resize(kMapLength, '\0');
  return fork + map;
}

}  // namespace

std::string zlib_compress(std::string_view data) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(6), libdeflate_free_compressor);
  // The buffer is sized by libdeflate's bound and then trimmed to the bytes actually written.
  std::string out(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
  const std::size_t size = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  out.resize(size);
  return out;
}

std::string lzvn_encode(std::string_view data) {
  std::string out;
  // Most recent position for each 12-bit hash, or -1 when unseen.
  std::vector<std::int64_t> last(std::size_t{1} << 12, -1);
  std::size_t literal_start = 0;
  std::size_t at = 0;
  // Positions inside an emitted match are not hashed. The last fewer-than-four bytes always end up
  // as literals.
  while (at + kMinMatch <= data.size()) {
    const std::uint32_t h = hash4(data, at);
    const std::int64_t candidate = last[h];
    last[h] = static_cast<std::int64_t>(at);
    // The four-byte compare rejects hash collisions. Extension may run past `at`, so a short
    // repeat can encode a long run. Example: "abcdabcdabcd" becomes 4 literals and one match of
    // distance 4 and length 8.
    if (candidate >= 0 && at - static_cast<std::size_t>(candidate) <= kMaxDistance &&
        data.compare(static_cast<std::size_t>(candidate), kMinMatch, data.substr(at, kMinMatch)) == 0) {
      const std::size_t from = static_cast<std::size_t>(candidate);
      std::size_t length = kMinMatch;
      while (at + length < data.size() && data[from + length] == data[at + length]) ++length;
      // Pending literals go out before the match so the decoder sees them in stream order.
      put_literals(out, data, literal_start, at);
      put_match(out, at - from, length);
      at += length;
      literal_start = at;
      continue;
    }
    ++at;
  }
  put_literals(out, data, literal_start, data.size());
  out.push_back(0x06);
  out.append(7, '\0');
  return out;
}

// The stored form carries the raw size only; the LZVN form carries raw and encoded sizes before
// the payload.
std::string lzfse_encode(std::string_view data, bool stored_block) {
  std::string out;
  if (stored_block) {
    out += "bvx-";
    put_le32(out, static_cast<std::uint32_t>(data.size()));
    out.append(data);
  } else {
    const std::string payload = lzvn_encode(data);
    out += "bvxn";
    put_le32(out, static_cast<std::uint32_t>(data.size()));
    put_le32(out, static_cast<std::uint32_t>(payload.size()));
    out += payload;
  }
  out += "bvx$";
  return out;
}

// The 16-byte decmpfs header holds the magic, the type, then the uncompressed size as low and high
// 32-bit halves. Inline kinds append the payload to it; fork kinds put the payload in `form.fork`.
std::expected<DecmpfsForm, std::string> make_decmpfs(const std::string& data, const CompressionSpec& spec) {
  std::uint32_t type = 0;
  bool fork_kind = false;
  switch (spec.kind) {
    case Compression::zlib_inline:
      type = 3;
      break;
    case Compression::zlib_fork:
      type = 4;
      fork_kind = true;
      break;
    case Compression::lzvn_inline:
      type = 7;
      break;
    case Compression::lzvn_fork:
      type = 8;
      fork_kind = true;
      break;
    case Compression::raw_inline:
      type = 9;
      break;
    case Compression::lzfse_inline:
      type = 11;
      break;
    case Compression::lzfse_fork:
      type = 12;
      fork_kind = true;
      break;
    case Compression::none:
      return std::unexpected(std::string("not a compressed file"));
  }
  // Stored data sits behind one marker byte: 0x06 (an LZVN end of stream),
  // 0xff for zlib (low four bits set, which no zlib header has) and LZFSE.
  const char marker = type == 7 || type == 8 ? '\x06' : '\xff';
  // A stored piece is the marker byte followed by the raw bytes, whatever the type.
  const auto encode = [&](std::string_view piece, bool stored) -> std::string {
    if (stored) return std::string(1, marker) + std::string(piece);
    switch (type) {
      case 3:
      case 4:
        return zlib_compress(piece);
      case 7:
      case 8:
        return lzvn_encode(piece);
      case 11:
      case 12:
        return lzfse_encode(piece, spec.lzfse_raw);
      default:
        return std::string(piece);
    }
  };

  DecmpfsForm form;
  form.decmpfs.reserve(16);
  put_le32(form.decmpfs, kMagic);
  put_le32(form.decmpfs, type);
  put_le32(form.decmpfs, static_cast<std::uint32_t>(data.size()));
  put_le32(form.decmpfs, static_cast<std::uint32_t>(static_cast<std::uint64_t>(data.size()) >> 32));
  // An empty file with no ready payload gets the header alone. Type 9 appends the data unencoded.
  if (!fork_kind) {
    if (!spec.ready_chunks.empty()) {
      if (spec.ready_chunks.size() != 1) return std::unexpected(std::string("an inline kind takes one ready payload"));
      form.decmpfs += spec.ready_chunks[0];
    } else if (!data.empty()) {
      form.decmpfs += type == 9 ? data : encode(data, spec.stored_chunks);
    }
    return form;
  }
  // Chunk count rounds up: 100000 bytes make 2 chunks, and empty data makes none.
  const std::size_t chunks = (data.size() + kChunk - 1) / kChunk;
  std::vector<std::string> pieces;
  // Ready chunks are used as given and must match the computed count exactly.
  if (!spec.ready_chunks.empty()) {
    if (spec.ready_chunks.size() != chunks)
      return std::unexpected(
          fmt::format("{} ready chunks for {} bytes, which need {}", spec.ready_chunks.size(), data.size(), chunks));
    pieces = spec.ready_chunks;
  } else {
    for (std::size_t k = 0; k < chunks; ++k) {
      // With stored chunks, every other chunk (the first included) is stored.
      pieces.push_back(encode(std::string_view(data).substr(k * kChunk, kChunk), spec.stored_chunks && k % 2 == 0));
    }
  }
  // Type 4 uses the classic resource layout; the other fork kinds use the offset table.
  form.fork = type == 4 ? zlib_fork(pieces) : chunked_fork(pieces);
  return form;
}

}  // namespace vandrel::fixture
