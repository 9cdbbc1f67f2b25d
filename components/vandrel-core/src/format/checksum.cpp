#include "vandrel/core/format/checksum.h"

#include <algorithm>

#include "vandrel/core/format/object_header.h"

namespace vandrel::core {
namespace {

constexpr std::uint64_t kModulus = 0xffffffff;

}  // namespace

std::uint64_t compute_block_checksum(host::Bytes block) {
  if (block.size() % 4 != 0 || block.size() < 8) return 0;
  // Over words w_0 .. w_{n-1}, the running sums end at
  //   sum1 + A  and  sum2 + n * sum1 + n * A - B,  with A = sum of w_j and
  //   B = sum of j * w_j,
  // which need no step to wait for the one before. Within a run of at most
  // kRun words, A stays below 2^44 and B below 2^56, so nothing wraps; both
  // sums are reduced after each run.
  constexpr std::size_t kRun = 4096;
  std::uint64_t sum1 = 0;
  std::uint64_t sum2 = 0;
  std::size_t offset = 8;
  while (offset < block.size()) {
    const std::size_t count = std::min((block.size() - offset) / 4, kRun);
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint64_t word = host::load_le<std::uint32_t>(block, offset + 4 * j);
      a += word;
      b += j * word;
    }
    sum2 = (sum2 + count * sum1 + count * a - b) % kModulus;
    sum1 = (sum1 + a) % kModulus;
    offset += 4 * count;
  }
  const std::uint64_t c1 = kModulus - ((sum1 + sum2) % kModulus);
  const std::uint64_t c2 = kModulus - ((sum1 + c1) % kModulus);
  return (c2 << 32) | c1;
}

bool block_checksum_valid(host::Bytes block) {
  return block.size() >= kObjectHeaderSize && host::load_le<std::uint64_t>(block, 0) == compute_block_checksum(block);
}

ApfsResult<void> verify_block_checksum(std::uint64_t block_number, host::Bytes block) {
  if (block.size() < kObjectHeaderSize) return corrupt("Metadata block {} shorter than 32 bytes", block_number);
  const std::uint64_t computed = compute_block_checksum(block);
  const std::uint64_t stored = host::load_le<std::uint64_t>(block, 0);
  if (computed != stored) return std::unexpected(ApfsError::checksum_mismatch(block_number, computed, stored));
  return {};
}

}  // namespace vandrel::core
