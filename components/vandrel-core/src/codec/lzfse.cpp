/*
 * Decodes an LZFSE stream, a run of blocks each starting with a four-byte magic, into an output
 * span that must end exactly full. decompress_lzfse_into walks the blocks. Stored blocks are
 * copied. LZVN blocks go to the LZVN decoder with all earlier output visible for match distances.
 * Entropy-coded v1 and v2 blocks go to lzfse::decode_entropy_block, which reuses scratch tables
 * across blocks. decompress_lzfse_stream applies the size cap and allocates the buffer.
 */
#include "vandrel/core/codec/lzfse.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "codec/lzfse_entropy_internal.h"
#include "vandrel/core/codec/lzvn.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

constexpr std::uint32_t kMagicPrefix = 0x00787662;  // "bvx" with any fourth byte
constexpr std::uint32_t kEndOfStream = 0x24787662;  // "bvx$"
constexpr std::uint32_t kStored = 0x2d787662;       // "bvx-"
constexpr std::uint32_t kLzvn = 0x6e787662;         // "bvxn"
constexpr std::uint32_t kEntropyV1 = 0x31787662;    // "bvx1"
constexpr std::uint32_t kEntropyV2 = 0x32787662;    // "bvx2"

// The number reported for a block kind this decoder does not know.
constexpr std::uint32_t kLzfseCompressionType = 11;

}  // namespace

ApfsResult<void> decompress_lzfse_into(host::Bytes input, host::MutableBytes out) {
  // The scratch is made only for the first entropy-coded block, so streams without such blocks
  // skip the allocation.
  std::unique_ptr<lzfse::EntropyScratch> scratch;  // made at the first entropy-coded block
  std::size_t pos = 0;
  std::size_t op = 0;
  // Fewer than four trailing bytes end the loop like the end marker; the size check below then
  // decides.
  while (input.size() - pos >= 4) {
    const std::uint32_t magic = host::load_le<std::uint32_t>(input, pos);
    // Only the low three bytes are compared here; the fourth selects the block kind.
    if ((magic & 0x00ffffff) != kMagicPrefix)
      return std::unexpected(ApfsError::unsupported_compression(kLzfseCompressionType));
    const std::size_t left = input.size() - pos;
    if (magic == kEndOfStream) break;
    if (magic == kStored) {
      if (left < 8) return corrupt("Truncated LZFSE bvx- header");
      // Stored header: magic, then a 32-bit raw length, then that many bytes.
      const std::size_t raw = host::load_le<std::uint32_t>(input, pos + 4);
      if (left - 8 < raw) return corrupt("Truncated LZFSE bvx- payload");
      if (out.size() - op < raw) return corrupt("LZFSE output exceeded declared size");
      if (raw != 0) std::memcpy(out.data() + op, input.data() + pos + 8, raw);
      op += raw;
      pos += 8 + raw;
    } else if (magic == kLzvn) {
      if (left < 12) return corrupt("Truncated LZFSE bvxn header");
      // LZVN header: magic, 32-bit raw output length, 32-bit payload length.
      const std::size_t raw = host::load_le<std::uint32_t>(input, pos + 4);
      const std::size_t payload = host::load_le<std::uint32_t>(input, pos + 8);
      if (left - 12 < payload) return corrupt("Truncated LZFSE bvxn payload");
      if (out.size() - op < raw) return corrupt("LZFSE output exceeded declared size");
      // Limiting the span to op + raw keeps the block inside its declared output, while earlier
      // bytes stay reachable as match history starting from `op`.
      VANDREL_TRY_VOID(decode_lzvn_into(input.subspan(pos + 12, payload), out.first(op + raw), op));
      op += raw;
      pos += 12 + payload;
    } else if (magic == kEntropyV1 || magic == kEntropyV2) {
      if (!scratch) scratch = std::make_unique<lzfse::EntropyScratch>();
      const auto block = lzfse::decode_entropy_block(input, pos, magic == kEntropyV2, out, op, *scratch);
      if (!block) return std::unexpected(block.error());
      pos = block->next_input;
      op = block->next_output;
    } else {
      return std::unexpected(ApfsError::unsupported_compression(kLzfseCompressionType));
    }
  }
  // A stream that stops short of the expected size fails even when every block was valid.
  if (op != out.size()) return corrupt("LZFSE stream ended at {} bytes, {} expected", op, out.size());
  return {};
}

ApfsResult<host::Buffer> decompress_lzfse_stream(host::Bytes input, std::size_t size) {
  // The cap is checked before allocating, so a huge declared size fails without trying to reserve
  // memory.
  if (size > kDecompressedSizeCap)
    return corrupt("LZFSE output size {} exceeds safety cap ({} bytes)", size, kDecompressedSizeCap);
  auto out = host::try_make_buffer(size);
  if (!out) return std::unexpected(ApfsError::io(ENOMEM));
  VANDREL_TRY_VOID(decompress_lzfse_into(input, *out));
  return *std::move(out);
}

}  // namespace vandrel::core
