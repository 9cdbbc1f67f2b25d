/*
 * Models a stream's bytes as an ordered list of segments (literal text, seeded pseudo-random runs,
 * or holes) and produces any byte range on demand. read walks the segments, copying literal bytes,
 * generating random bytes from their position and leaving holes as zeros. size sums the segment
 * lengths, and sha256_hex passes the whole content through read into a digest in chunks. The text
 * and random factories each build content with at most one segment.
 */
#include "model.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "vandrel/host/sha256.h"

namespace vandrel::fixture {
namespace {

// Mixes one 64-bit value into another; random_bytes calls it once for the seed and once for each
// 8-byte word of output.
std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A literal's length is its text size; every other kind, random or hole, carries its length in the
// length field.
std::uint64_t segment_length(const Segment& segment) {
  return segment.kind == Segment::Kind::literal ? segment.literal.size() : segment.length;
}

// Pseudo-random bytes are a pure function of (seed, position), so any range
// of a huge stream can be produced without producing what comes before it.
void random_bytes(std::uint64_t seed, std::uint64_t offset, char* out, std::size_t length) {
  const std::uint64_t base = splitmix64(seed);
  std::size_t done = 0;
  // Each pass covers at most the rest of one 8-byte word. For example, offset 13 and length 5 take
  // bytes 5 to 7 of word 1, then bytes 0 and 1 of word 2.
  while (done < length) {
    const std::uint64_t position = offset + done;
    const std::uint64_t word = splitmix64(base ^ (position / 8));
    const std::size_t in_word = position % 8;
    const std::size_t take = std::min<std::size_t>(8 - in_word, length - done);
    unsigned char bytes[8];
    // Bytes come out of the word least significant first, so the output does not depend on host
    // byte order.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    std::memcpy(out + done, bytes + in_word, take);
    done += take;
  }
}

}  // namespace

std::uint64_t Content::size() const {
  std::uint64_t total = 0;
  for (const auto& segment : segments) total += segment_length(segment);
  return total;
}

void Content::read(std::uint64_t offset, char* out, std::size_t length) const {
  // Zeroing first is what makes holes, and any part of the range past the last segment, read back
  // as zeros.
  std::memset(out, 0, length);
  std::uint64_t start = 0;
  const std::uint64_t end = offset + length;
  for (const auto& segment : segments) {
    const std::uint64_t seg_end = start + segment_length(segment);
    if (seg_end > offset && start < end && segment.kind != Segment::Kind::hole) {
      const std::uint64_t from = std::max(start, offset);
      const std::uint64_t to = std::min(seg_end, end);
      char* dest = out + (from - offset);
      if (segment.kind == Segment::Kind::literal) {
        std::memcpy(dest, segment.literal.data() + (from - start), to - from);
      } else {
        random_bytes(segment.seed, from - start, dest, to - from);
      }
    }
    start = seg_end;
    if (start >= end) break;
  }
}

std::expected<std::string, std::string> Content::sha256_hex() const {
  auto digest = host::Sha256Stream::start();
  if (!digest) return std::unexpected(digest.error());
  const std::uint64_t total = size();
  // Sized to the content: most files are small, and a fresh megabyte per file
  // costs more than the digest itself.
  std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(total, 1 << 20)));
  // Empty content gives a zero-sized chunk, and the loop never runs because total is 0, so the
  // digest covers no bytes.
  for (std::uint64_t at = 0; at < total; at += chunk.size()) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - at));
    read(at, chunk.data(), take);
    digest->update(std::as_bytes(std::span(chunk).first(take)));
  }
  return digest->finish();
}

Content Content::text(std::string bytes) {
  Content content;
  // Empty text adds no segment, so the content has size 0 instead of holding a zero-length
  // literal.
  if (!bytes.empty()) content.segments.push_back({Segment::Kind::literal, std::move(bytes), 0, 0});
  return content;
}

Content Content::random(std::uint64_t length, std::uint64_t seed) {
  Content content;
  if (length > 0) content.segments.push_back({Segment::Kind::random, {}, length, seed});
  return content;
}

}  // namespace vandrel::fixture
