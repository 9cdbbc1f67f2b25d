// The command layer: round trips through the dispatcher (a quick command, and
// a pooled "stat_apfs_entry" on a real image) in calls per second, and the
// reply writing of a 100,000-entry listing against a plain dump of the same
// data already held as a JSON tree.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "../app/src/commands/src/reply_json.h"
#include "../app/src/commands/tests/call_loop.h"
#include "vandrel/app/commands/dispatcher.h"

namespace {

using namespace vandrel;
namespace fs = std::filesystem;

using BenchLoop = app::testing::CallLoop;

app::CommandReply call(app::Dispatcher& dispatcher, BenchLoop& loop, std::string_view name, std::string args) {
  return app::testing::call_and_wait(dispatcher, loop, name, std::move(args));
}

void BM_QuickCommand(benchmark::State& state) {
  auto loop = std::make_shared<BenchLoop>();
  app::Dispatcher dispatcher(app::AppState::create([] { return block::DiskDiscoveryReport{}; }), loop);
  for (auto _ : state) benchmark::DoNotOptimize(call(dispatcher, *loop, "close_apfs_source", "{}"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuickCommand);

void BM_PooledStat(benchmark::State& state) {
  const fs::path image =
      fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared/fixtures/apfs/dfvfs-apfs.raw";
  if (!fs::exists(image)) {
    state.SkipWithError("fixture apfs/dfvfs-apfs.raw not found");
    return;
  }
  auto loop = std::make_shared<BenchLoop>();
  app::Dispatcher dispatcher(app::AppState::create([] { return block::DiskDiscoveryReport{}; }), loop);
  if (!call(dispatcher, *loop, "open_apfs_source", nlohmann::json{{"path", image.string()}}.dump()).ok) {
    state.SkipWithError("the fixture did not open");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(
        call(dispatcher, *loop, "stat_apfs_entry", R"({"volumeIndex":0,"path":"/a_directory/a_file"})"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PooledStat)->UseRealTime();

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
    entry.created_iso = entry.modified_iso = entry.accessed_iso = "2022-01-14T07:19:41.197370938+00:00";
  }
  return entries;
}

constexpr std::size_t kListing = 100'000;

// What a listing reply costs: the records written by their writers, then the
// text.
void BM_ListingReply(benchmark::State& state) {
  const auto entries = listing(kListing);
  for (auto _ : state) benchmark::DoNotOptimize(app::json_list(entries).dump());
  state.SetItemsProcessed(state.iterations() * kListing);
}
BENCHMARK(BM_ListingReply)->Unit(benchmark::kMillisecond);

// The reference: the same data as a ready JSON tree, dumped.
void BM_PlainDump(benchmark::State& state) {
  const auto tree = app::json_list(listing(kListing));
  for (auto _ : state) benchmark::DoNotOptimize(tree.dump());
  state.SetItemsProcessed(state.iterations() * kListing);
}
BENCHMARK(BM_PlainDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
