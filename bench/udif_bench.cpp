// Reads of a zlib UDIF image through open_source (sequential 1 MiB pieces and
// random 4 KiB pages) beside libdeflate decoding the same chunks in a loop, the
// floor the UDIF layer should stay close to. bench/udif_bench.sh makes the
// image, runs this with VANDREL_UDIF_BENCH_IMAGE set and compares with
// qemu-img and qemu-io.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "vandrel/block/file_reader.h"
#include "vandrel/block/open_source.h"
#include "vandrel/block/udif.h"

namespace {

using vandrel::block::MishChunk;

// Null when the variable is unset; ready() turns that into a skip.
const char* image_path() { return std::getenv("VANDREL_UDIF_BENCH_IMAGE"); }

// Fixed seed, so both random benchmarks use the same 2,048 page-aligned offsets below size.
std::vector<std::uint64_t> random_offsets(std::uint64_t size) {
  std::mt19937_64 random(1);
  std::vector<std::uint64_t> offsets(2048);
  for (auto& offset : offsets) offset = (random() % (size / 4096)) * 4096;
  return offsets;
}

// The zlib chunks of the image with their compressed bytes in memory.
struct Chunks {
  // Parallel to table: inputs[i] holds the compressed bytes of table[i].
  std::vector<MishChunk> table;
  std::vector<std::vector<std::byte>> inputs;
  // Decoded size of the whole image, taken from the UDIF reader.
  std::uint64_t size = 0;
};

const Chunks& chunks() {
  // Loaded once on first use. If opening fails, the result is left empty; if any chunk read fails,
  // everything gathered is discarded. Either way ready() skips.
  static const Chunks loaded = [] {
    Chunks out;
    auto file = vandrel::block::FileBlockReader::open(image_path());
    if (!file) return out;
    auto udif = vandrel::block::UdifDmgReader::open(*file);
    if (!udif) return out;
    out.size = (*udif)->size();
    for (const MishChunk& chunk : (*udif)->chunks()) {
      // Chunks of any other type are left out, so the table has gaps in out_offset wherever they
      // lie.
      if (chunk.chunk_type != 0x80000005) continue;
      auto input = (*file)->read_vec(chunk.in_offset, chunk.in_len);
      if (!input) return Chunks{};
      out.table.push_back(chunk);
      out.inputs.push_back(*std::move(input));
    }
    return out;
  }();
  return loaded;
}

// Every benchmark calls this first, and skips with the message below when the image is unset or
// has no chunks to decode.
bool ready(benchmark::State& state) {
  if (image_path() == nullptr || chunks().table.empty()) {
    state.SkipWithError("set VANDREL_UDIF_BENCH_IMAGE to a zlib UDIF image (bench/udif_bench.sh makes one)");
    return false;
  }
  return true;
}

void BM_SequentialRead(benchmark::State& state) {
  if (!ready(state)) return;
  std::vector<std::byte> buffer(1 << 20);
  for (auto _ : state) {
    // Reopened every iteration, so opening the image and starting with a cold cache are part of
    // each timing.
    auto reader = vandrel::block::open_source(image_path());
    if (!reader) return state.SkipWithError(reader.error().message().c_str());
    const std::uint64_t size = (*reader)->size();
    // The last piece is cut to what remains: a 3.5 MiB image reads 1, 1, 1 and then 0.5 MiB.
    for (std::uint64_t offset = 0; offset < size; offset += buffer.size()) {
      const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
      if (!(*reader)->read_exact_at(offset, std::span(buffer.data(), length)))
        return state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  // Each iteration reads the whole decoded image once.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunks().size));
}

void BM_RandomRead4K(benchmark::State& state) {
  if (!ready(state)) return;
  const auto offsets = random_offsets(chunks().size);
  std::vector<std::byte> page(4096);
  for (auto _ : state) {
    auto reader = vandrel::block::open_source(image_path());
    if (!reader) return state.SkipWithError(reader.error().message().c_str());
    for (const std::uint64_t offset : offsets)
      if (!(*reader)->read_exact_at(offset, page)) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(page.data());
  }
  // One item is one 4 KiB page.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * offsets.size()));
}

// Every chunk decoded once per iteration: the floor for a sequential read.
void BM_LibdeflateLoop(benchmark::State& state) {
  if (!ready(state)) return;
  // One decompressor serves every chunk and iteration, so allocating it is outside the timed loop.
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::vector<std::byte> output;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < chunks().table.size(); ++i) {
      // The output is sized to the chunk's decoded length, and that length is what gets counted.
      output.resize(chunks().table[i].out_len);
      std::size_t produced = 0;
      libdeflate_zlib_decompress(decompressor, chunks().inputs[i].data(), chunks().inputs[i].size(), output.data(),
                                 output.size(), &produced);
      bytes += chunks().table[i].out_len;
    }
    benchmark::DoNotOptimize(output.data());
  }
  // bytes sums across all iterations, so it is already the total.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  libdeflate_free_decompressor(decompressor);
}

// The chunk under each random offset decoded: the floor for a random read
// that misses every cache.
void BM_LibdeflateRandomChunk(benchmark::State& state) {
  if (!ready(state)) return;
  const auto offsets = random_offsets(chunks().size);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::vector<std::byte> output;
  for (auto _ : state) {
    for (const std::uint64_t offset : offsets) {
      const auto& table = chunks().table;
      // This relies on the table being sorted by out_offset. It finds the first chunk ending past
      // offset. With chunks [0,1M) and [2M,3M), offset 1.5M lands on the second, which starts
      // beyond it, so nothing is decoded.
      const auto it = std::partition_point(table.begin(), table.end(),
                                           [offset](const MishChunk& c) { return c.out_offset + c.out_len <= offset; });
      if (it == table.end() || it->out_offset > offset) continue;  // a zero chunk: nothing to decode
      const std::size_t i = static_cast<std::size_t>(it - table.begin());
      output.resize(it->out_len);
      std::size_t produced = 0;
      libdeflate_zlib_decompress(decompressor, chunks().inputs[i].data(), chunks().inputs[i].size(), output.data(),
                                 output.size(), &produced);
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * offsets.size()));
  libdeflate_free_decompressor(decompressor);
}

}  // namespace

// Each read benchmark is followed by its libdeflate floor, and each runs for at least 2 seconds.
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LibdeflateLoop)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RandomRead4K)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LibdeflateRandomChunk)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
