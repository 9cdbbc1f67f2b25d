// libFuzzer target: the input as a UDIF image file, opened and read at its
// start, at the start and across the end of its first chunks, and again at its
// start through the decoded-chunk cache.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "input_reader.h"
#include "vandrel/block/udif.h"

namespace {

// Bounds the work per input: every read may decode a chunk of up to 64 MiB.
constexpr std::size_t kChunksRead = 16;
constexpr std::uint64_t kReadLength = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vandrel;
  const auto image = std::make_shared<fuzz::InputReader>(fuzz::input_bytes(data, size));
  const auto opened = block::UdifDmgReader::open(image);
  if (!opened) return 0;
  const block::UdifDmgReader& disk = **opened;
  std::vector<std::byte> buffer(kReadLength);
  const auto read_at = [&](std::uint64_t offset) {
    if (offset >= disk.size()) return;
    const std::uint64_t length = std::min(kReadLength, disk.size() - offset);
    (void)disk.read_exact_at(offset, std::span(buffer).first(static_cast<std::size_t>(length)));
  };
  read_at(0);
  const auto& chunks = disk.chunks();
  for (std::size_t i = 0; i < std::min(chunks.size(), kChunksRead); ++i) {
    read_at(chunks[i].out_offset);
    read_at(chunks[i].out_offset + chunks[i].out_len - std::min(chunks[i].out_len, kReadLength / 2));
  }
  read_at(0);
  return 0;
}
