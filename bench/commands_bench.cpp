// The command layer: round trips through the dispatcher (a quick command, and
// a pooled "stat_apfs_entry" on a real image) in calls per second, the reply
// writing of a 100,000-entry listing against a plain dump of the same data
// already held as a JSON tree, the preview of a 64 KiB window deep in a large
// LZFSE-compressed file, and a write-then-list round trip over a folder with
// 10,000 staged changes. The compressed image is written by apfs-fixture
// (found beside this program's build folder) on first use.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../app/src/commands/src/reply_json.h"
#include "../app/src/commands/tests/call_loop.h"
#include "vandrel/app/commands/dispatcher.h"

namespace {

using namespace vandrel;
namespace fs = std::filesystem;

// A dispatcher of its own, for a benchmark that opens a source.
struct OpenDriver {
  std::shared_ptr<app::testing::CallLoop> loop = std::make_shared<app::testing::CallLoop>();
  app::Dispatcher dispatcher{app::AppState::create([] { return block::DiskDiscoveryReport{}; }), loop};
  app::CommandReply call(std::string_view name, std::string args) {
    return app::testing::call_and_wait(dispatcher, *loop, name, std::move(args));
  }
  // Opens `image` (the shared dfvfs image when none is given); false, with
  // the benchmark skipped, when that fails.
  bool open(benchmark::State& state, std::optional<fs::path> image = std::nullopt) {
    if (!image) {
      image = fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared/fixtures/apfs/dfvfs-apfs.raw";
      if (!fs::exists(*image)) {
        state.SkipWithError("fixture apfs/dfvfs-apfs.raw not found");
        return false;
      }
    }
    const auto opened = call("open_apfs_source", nlohmann::json{{"path", image->string()}}.dump());
    if (!opened.ok) state.SkipWithError(opened.text.c_str());
    return opened.ok;
  }
};

fs::path bench_folder() {
  const fs::path folder = fs::temp_directory_path() / ("vandrel-commands-bench-" + std::to_string(::getuid()));
  fs::create_directories(folder);
  return folder;
}

// A container holding "/big.txt": 32 MiB of varied text, LZFSE-compressed in
// its resource fork.
std::optional<fs::path> compressed_image() {
  const fs::path folder = bench_folder();
  const fs::path image = folder / "compressed.img";
  if (fs::exists(image)) return image;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path writer = self.parent_path().parent_path() / "tools/apfs-fixture/apfs-fixture";
  if (!fs::exists(writer)) return std::nullopt;
  {
    std::ofstream text(folder / "big.txt", std::ios::binary);
    for (std::uint64_t line = 0; text && line < (std::uint64_t{32} << 20) / 64; ++line)
      text << "line " << line << " of a large compressed text, " << (line * 7919 % 100000) << " and more\n";
  }
  std::ofstream(folder / "big.json") << R"({"volumes":[{"name":"Bench","entries":[{"path":"/big.txt","kind":"file",)"
                                     << R"("contentFile":")" << (folder / "big.txt").string()
                                     << R"(","compression":{"kind":"lzfse-fork"}}]}]})";
  const std::string command =
      writer.string() + " write '" + (folder / "big.json").string() + "' '" + image.string() + "' > /dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return image;
}

void BM_QuickCommand(benchmark::State& state) {
  OpenDriver driver;
  for (auto _ : state) benchmark::DoNotOptimize(driver.call("close_apfs_source", "{}"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuickCommand);

void BM_PooledStat(benchmark::State& state) {
  OpenDriver driver;
  if (!driver.open(state)) return;
  for (auto _ : state)
    benchmark::DoNotOptimize(driver.call("stat_apfs_entry", R"({"volumeIndex":0,"path":"/a_directory/a_file"})"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PooledStat)->UseRealTime();

void BM_PreviewCompressedWindow(benchmark::State& state) {
  const auto image = compressed_image();
  if (!image) {
    state.SkipWithError("apfs-fixture could not write the compressed image");
    return;
  }
  OpenDriver driver;
  if (!driver.open(state, image)) return;
  // Windows spread over the file, each 64 KiB.
  std::uint64_t offset = 0;
  for (auto _ : state) {
    offset = (offset + (5u << 20) + 4096) % (30u << 20);
    const auto reply = driver.call(
        "preview_apfs_file",
        nlohmann::json{{"volumeIndex", 0}, {"path", "/big.txt"}, {"offset", offset}, {"maxBytes", 65536}}.dump());
    if (!reply.ok) state.SkipWithError(reply.text.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreviewCompressedWindow)->UseRealTime();

// One staged save and the listing of its folder, with 10,000 changes staged
// there before: the save's reply carries the whole summary.
void BM_WriteThenList(benchmark::State& state) {
  OpenDriver driver;
  if (!driver.open(state)) return;
  // The 10,000 files are staged by one import of a host folder holding them.
  constexpr int kStaged = 10'000;
  const fs::path host = bench_folder() / "staged";
  if (!fs::exists(host / ("f" + std::to_string(kStaged - 1)))) {
    fs::create_directories(host);
    for (int i = 0; i < kStaged; ++i) std::ofstream(host / ("f" + std::to_string(i))) << "x";
  }
  const auto imported =
      driver.call("import_files_to_apfs",
                  nlohmann::json{{"volumeIndex", 0}, {"destDir", "/"}, {"hostPaths", {host.string()}}}.dump());
  if (!imported.ok) {
    state.SkipWithError(imported.text.c_str());
    return;
  }
  const std::string list = R"({"volumeIndex":0,"path":"/staged"})";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        driver.call("save_apfs_text_file", R"({"volumeIndex":0,"path":"/staged/f0","content":"y"})"));
    benchmark::DoNotOptimize(driver.call("list_apfs_dir", list));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteThenList)->UseRealTime()->Unit(benchmark::kMillisecond);

std::vector<core::FileEntry> listing(std::size_t count) {
  std::vector<core::FileEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    core::FileEntry& entry = entries[i];
    entry.inode = entry.private_id = 16 + i;
    entry.name = "file-" + std::to_string(i) + ".txt";
    entry.path = "/folder/" + entry.name;
    entry.kind = core::FileKind::file;
    entry.size_bytes = entry.alloced_bytes = 4096 * i;
    entry.mode = 0100644;
    entry.permissions = "-rw-r--r--";
    entry.created_iso = entry.modified_iso = entry.accessed_iso = core::IsoTime::from_ns(1'642'144'781'197'370'938);
  }
  return entries;
}

constexpr std::size_t kListing = 100'000;

// What a listing reply costs: the records written straight into the text.
void BM_ListingReply(benchmark::State& state) {
  const auto entries = listing(kListing);
  for (auto _ : state) benchmark::DoNotOptimize(app::entry_list_reply(entries));
  state.SetItemsProcessed(state.iterations() * kListing);
}
BENCHMARK(BM_ListingReply)->Unit(benchmark::kMillisecond);

// The reference: the same data as a ready tree of the JSON library, dumped.
void BM_PlainDump(benchmark::State& state) {
  const auto tree = nlohmann::ordered_json::parse(app::entry_list_reply(listing(kListing))->text);
  for (auto _ : state) benchmark::DoNotOptimize(tree.dump());
  state.SetItemsProcessed(state.iterations() * kListing);
}
BENCHMARK(BM_PlainDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
