// Listing a 100,000-entry host folder and searching it through a mounted
// session, against `ls -f` and `find -iname` on the same tree in the same run
// (compare the times of the pairs: MountedListDir/LsF, MountedSearch/FindIname;
// LsFl, which reads every entry's metadata as a listing row does, for scale).
// The search asks for a name no entry has, so it walks the whole tree.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vandrel/app/mounted/mounted_session.h"

extern char** environ;

namespace {

constexpr int kEntries = 100'000;

// The tree, made once: 100,000 empty files in one folder.
const std::filesystem::path& tree() {
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vandrel-mounted-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const std::filesystem::path folder = std::filesystem::path(pattern) / "big";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < kEntries; ++i) std::ofstream(folder / ("entry-" + std::to_string(i) + ".dat"));
    std::atexit([] { std::filesystem::remove_all(tree().parent_path()); });
    return folder;
  }();
  return root;
}

// Runs a tool with its output thrown away, as a listing the user never sees.
void run_quietly(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

std::shared_ptr<const vandrel::app::MountedApfsSession> session() {
  auto opened = vandrel::app::MountedApfsSession::try_open_for_path(tree().parent_path());
  if (!opened) std::abort();
  return *opened;
}

void MountedListDir(benchmark::State& state) {
  const auto mounted = session();
  for (auto _ : state) {
    auto listing = mounted->list_dir(0, "/big");
    if (!listing || listing->size() != kEntries) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listing);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void LsF(benchmark::State& state) {
  tree();
  for (auto _ : state) run_quietly({"ls", "-f", tree().native()});
  state.SetItemsProcessed(state.iterations() * kEntries);
}

// `ls -f -l` reads each entry's metadata too, as a listing row needs.
void LsFl(benchmark::State& state) {
  tree();
  for (auto _ : state) run_quietly({"ls", "-f", "-l", tree().native()});
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void MountedSearch(benchmark::State& state) {
  const auto mounted = session();
  const vandrel::core::SearchQuery query{.query = "no-such-name", .limit = 500};
  for (auto _ : state) {
    auto found = mounted->search(0, "/", query);
    if (!found || !found->empty()) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void FindIname(benchmark::State& state) {
  tree();
  for (auto _ : state) run_quietly({"find", tree().parent_path().native(), "-iname", "*no-such-name*"});
  state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK(MountedListDir)->Unit(benchmark::kMillisecond);
BENCHMARK(LsF)->Unit(benchmark::kMillisecond);
BENCHMARK(LsFl)->Unit(benchmark::kMillisecond);
BENCHMARK(MountedSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(FindIname)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
