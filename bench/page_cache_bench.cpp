// Random 4 KiB and sequential 1 MiB reads through the page cache, beside plain
// pread on the same file. The cached hit path should cost about one memcpy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "vandrel/block/file_reader.h"
#include "vandrel/block/page_cache.h"

namespace {

// 64 MiB, a whole multiple of the 1 MiB sequential read.
constexpr std::size_t kFileSize = 64 << 20;

const std::filesystem::path& bench_file() {
  // An existing file is reused when its size matches; only the size is checked, not the contents.
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "vandrel-bench-page-cache.raw";
    if (!std::filesystem::exists(p) || std::filesystem::file_size(p) != kFileSize) {
      std::vector<char> data(kFileSize);
      std::mt19937_64 random(7);
      for (auto& c : data) c = static_cast<char>(random());
      std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    return p;
  }();
  return path;
}

// Offsets confined to the cache's 8 MiB so the random case measures hits.
std::vector<std::uint64_t> random_offsets(std::uint64_t span) {
  // Fixed seed, so the pread and cached runs visit the same 4,096 offsets. Each offset is
  // page-aligned below span; with 8 MiB that is one of 2,048 pages.
  std::mt19937_64 random(1);
  std::vector<std::uint64_t> offsets(4096);
  for (auto& o : offsets) o = (random() % (span / 4096)) * 4096;
  return offsets;
}

void BM_PreadRandom4K(benchmark::State& state) {
  const int fd = ::open(bench_file().c_str(), O_RDONLY | O_CLOEXEC);
  const auto offsets = random_offsets(8 << 20);
  std::vector<char> buffer(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offsets[i++ % offsets.size()])));
  }
  ::close(fd);
  // Counts the bytes requested per call, 4096 each.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}

void BM_CachedRandom4K(benchmark::State& state) {
  // The file reader is wrapped by the cache, so every read_exact_at goes through the cache first.
  const auto reader = vandrel::block::CachedBlockReader::create(*vandrel::block::FileBlockReader::open(bench_file()));
  const auto offsets = random_offsets(8 << 20);
  std::vector<std::byte> buffer(4096);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(reader->read_exact_at(offsets[i++ % offsets.size()], buffer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}

void BM_PreadSequential1M(benchmark::State& state) {
  const int fd = ::open(bench_file().c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(1 << 20);
  std::uint64_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset)));
    // Wraps to 0 after 64 reads. Since the file size is a multiple of 1 MiB, no read crosses the
    // end.
    offset = (offset + buffer.size()) % kFileSize;
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}

void BM_CachedSequential1M(benchmark::State& state) {
  const auto reader = vandrel::block::CachedBlockReader::create(*vandrel::block::FileBlockReader::open(bench_file()));
  std::vector<std::byte> buffer(1 << 20);
  std::uint64_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(reader->read_exact_at(offset, buffer));
    // Same walk as the pread case, covering the whole 64 MiB file on each pass.
    offset = (offset + buffer.size()) % kFileSize;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}

// Registered in pairs, pread before cached, so each pair prints side by side.
BENCHMARK(BM_PreadRandom4K);
BENCHMARK(BM_CachedRandom4K);
BENCHMARK(BM_PreadSequential1M);
BENCHMARK(BM_CachedSequential1M);

}  // namespace

BENCHMARK_MAIN();
