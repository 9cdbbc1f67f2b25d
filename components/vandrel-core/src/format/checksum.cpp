#include "vandrel/core/format/checksum.h"

#include <algorithm>

#include "vandrel/core/format/object_header.h"

namespace vandrel::core {
namespace {

constexpr std::uint64_t kModulus = 0xffffffff;

}  // namespace

std::uint64_t compute_block_checksum(host::Bytes block) {
  if (block.size() % 4 != 0 || block.size() < 8) return 0;
  std::uint64_t sum1 = 0;
  std::uint64_t sum2 = 0;
  // Reducing once per run of words instead of once per word gives the same
  // sums: within a run of at most kRun words, starting from reduced values,
  // sum1 stays below (kRun + 1) * 2^32 and sum2 below (kRun + 1)^2 * 2^32,
  // far from 2^64.
  constexpr std::size_t kRun = 4096;
  std::size_t offset = 8;
  while (offset < block.size()) {
    const std::size_t run_end = std::min(block.size(), offset + 4 * kRun);
    for (; offset < run_end; offset += 4) {
      sum1 += host::load_le<std::uint32_t>(block, offset);
      sum2 += sum1;
    }
    sum1 %= kModulus;
    sum2 %= kModulus;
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
