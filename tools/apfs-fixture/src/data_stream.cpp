/*
 * Turns a Content into file extents. Neighbouring segments are merged into alternating data and
 * hole runs. Each data run gets newly allocated blocks, which are registered with the image
 * together with any encryption settings. Each hole becomes an extent with physical block 0. Every
 * extent is rounded up to whole blocks, and alloced counts those rounded lengths.
 */
#include "data_stream.h"

#include <fmt/format.h>

#include "fs_records.h"

namespace vandrel::fixture {

std::expected<StreamLayout, std::string> lay_out_stream(Image& image, const Content& content, std::uint64_t stream_id,
                                                        const std::string& what, const StreamCrypto* crypto) {
  StreamLayout layout;
  std::uint64_t at = 0;
  std::size_t i = 0;
  const auto& segments = content.segments;
  while (i < segments.size()) {
    const bool hole = segments[i].kind == Segment::Kind::hole;
    std::uint64_t run = 0;
    // Merges neighbouring segments that are all holes or all non-holes, so text followed by random
    // bytes becomes one data run.
    while (i < segments.size() && (segments[i].kind == Segment::Kind::hole) == hole) {
      run += segments[i].kind == Segment::Kind::literal ? segments[i].literal.size() : segments[i].length;
      ++i;
    }
    if (run == 0) continue;
    const bool last = i == segments.size();
    // With 4096-byte blocks, random 4096 + hole 8192 + text "abc" passes: the runs start at 0,
    // 4096 and 12288, and the last run is rounded up to 4096, giving alloced 16384 and
    // sparse_bytes 8192.
    if (at % kBlockSize != 0 || (!last && run % kBlockSize != 0))
      return std::unexpected(fmt::format("{}: holes must start and end on a {}-byte boundary", what, kBlockSize));
    const std::uint64_t blocks = (run + kBlockSize - 1) / kBlockSize;
    const std::uint64_t length = blocks * kBlockSize;
    if (hole) {
      layout.extents.push_back({at, length, 0, 0});
      layout.sparse_bytes += length;
    } else {
      const std::uint64_t first = image.allocate(blocks);
      DataRun data{first, run, &content, at, {}, 0};
      std::uint64_t crypto_id = 0;
      if (crypto != nullptr) {
        crypto_id = crypto->one_key ? 0 : stream_id;
        data.key = crypto->key;
        // 512-byte units are numbered from the tweak base times the units per block, so each
        // block's units follow on from those of the block before it.
        data.first_unit = (crypto_id != 0 ? crypto_id : first) * (kBlockSize / 512);
      }
      image.add_data(data);
      layout.extents.push_back({at, length, first, crypto_id});
      layout.physical_runs.emplace_back(first, blocks);
    }
    layout.alloced += length;
    at += run;
  }
  return layout;
}

}  // namespace vandrel::fixture
