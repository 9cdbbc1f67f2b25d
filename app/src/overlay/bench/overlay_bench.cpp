// Overlay costs, each printed beside a reference measured in the same run:
// a merge of a 10,000-entry listing with 10,000 deleted paths against the
// engine's own ordering of that listing, a summary of 10,000 staged changes
// against the host metadata reads it has to make, and a 1 GiB import against
// `cp` of the same file (disk bandwidth).
// usage: vandrel-overlay-bench [WORK_FOLDER]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "vandrel/app/overlay/safe_overlay.h"

// `environ` is passed to `posix_spawnp`, so `cp` gets this process's environment and is looked up
// through PATH.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using vandrel::app::SafeOverlay;
using vandrel::core::FileEntry;

// Times `body` once with the monotonic clock, so changes to the wall clock cannot skew a
// measurement; the result is in seconds.
template <class F>
double seconds(F&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The ratio divides by at least 1e-9, so a reference measured as zero gives a large finite ratio:
// 0.02 s against 0.01 s prints 2.00.
void report(const char* what, double ours, const char* reference, double theirs) {
  fmt::print("{:>44}: {:8.4f} s   {:>34}: {:8.4f} s   ratio {:6.2f}\n", what, ours, reference, theirs,
             ours / std::max(theirs, 1e-9));
}

// Returns -1 when the spawn fails, otherwise the raw `waitpid` status, which is 0 only when `cp`
// exited with 0.
int run_cp(const fs::path& from, const fs::path& to) {
  const char* argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
  pid_t pid = 0;
  // `posix_spawnp` takes a non-const argv, hence the cast.
  if (::posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument the folder is named by the process id, so two runs at once do not share
  // one.
  const fs::path work =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / fmt::format("vandrel-overlay-bench-{}", ::getpid());
  fs::create_directories(work);
  // The staging folder lies below `work`, so the final `remove_all` takes it along.
  auto overlay = SafeOverlay::create_in(work, "bench");
  if (!overlay) {
    fmt::print(stderr, "{}\n", overlay.error());
    return 1;
  }
  SafeOverlay& o = **overlay;

  // Merge.
  std::vector<FileEntry> listing;
  // 7919 shares no factor with 10,000, so `(i * 7919) % 10000` visits each number 0–9999 exactly
  // once in scrambled order (i=1 gives 07919, i=2 gives 05838), and the listing starts unsorted;
  // every tenth entry is a folder.
  for (int i = 0; i < 10'000; ++i) {
    FileEntry entry;
    entry.name = fmt::format("Entry {:05}.txt", (i * 7919) % 10'000);
    entry.path = "/big/" + entry.name;
    entry.kind = i % 10 == 0 ? vandrel::core::FileKind::directory : vandrel::core::FileKind::file;
    listing.push_back(entry);
  }
  // Even `i` deletes a path below a listed entry, odd `i` one elsewhere; none is a listed entry
  // itself, so the run fails unless the merge keeps all 10,000.
  for (int i = 0; i < 10'000; ++i)
    if (!o.delete_entry(i % 2 == 0 ? fmt::format("/big/Entry {:05}.txt/below", i) : fmt::format("/elsewhere/{}", i)))
      return 1;
  std::size_t kept = 0;
  // `merge_dir_entries` takes the listing by value, so copying it counts in the measured time.
  const double merge = seconds([&] { kept = o.merge_dir_entries("/big", listing).size(); });
  // The copy is made outside the timing, so the reference measures only the sort.
  auto copy = listing;
  const double sorted = seconds([&] { vandrel::core::sort_listing(copy); });
  report("merge 10,000 entries, 10,000 deleted paths", merge, "sort_listing of the same listing", sorted);
  if (kept != listing.size()) return 1;
  // Each section starts from an empty overlay and measures only what it staged.
  o.clear();

  // Summary.
  const vandrel::host::Buffer small(16);
  // 10,000 files of 16 bytes, spread 100 each over folders /s/000 to /s/099.
  for (int i = 0; i < 10'000; ++i)
    if (!o.write_file(fmt::format("/s/{:03}/f{}", i % 100, i), small, "added")) return 1;
  std::size_t change_count = 0;
  const double summary = seconds([&] { change_count = o.summary().changes.size(); });
  // Goes through `files()`, so exactly the staged copies are stat'ed; the result is ignored and
  // only the time counts.
  const double stats = seconds([&] {
    for (const auto& [key, file] : o.files()) {
      struct stat status{};
      ::stat(file.host_path.c_str(), &status);
    }
  });
  report("summary of 10,000 staged changes", summary, "stat of the 10,000 staged copies", stats);
  if (change_count == 0) return 1;
  o.clear();

  // Import against cp.
  const fs::path big = work / "big.bin";
  {
    // 1024 writes of 1 MiB make 1 GiB; the bytes are a repeating pattern of `i * 31 + 7`, not
    // zeros.
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> piece(1 << 20);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 31 + 7);
    for (int i = 0; i < 1024; ++i)
      if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) return 1;
    ::close(fd);
  }
  int cp_status = 0;
  const double cp = seconds([&] { cp_status = run_cp(big, work / "cp.bin"); });
  bool imported = false;
  // Imported at the root as /big.bin, the file the renames below work on.
  const double import = seconds([&] { imported = o.import_host_path("/", big).has_value(); });
  report("import of a 1 GiB file", import, "cp of the same file", cp);
  if (!imported) return 1;

  // Listings while 1 GiB files change their place under the mutex.
  std::vector<FileEntry> root_listing(listing.begin(), listing.begin() + 500);
  // The first 500 entries, placed at the root, form the listing that contends for the mutex.
  for (FileEntry& entry : root_listing) entry.path = "/" + entry.name;
  std::mutex lock;
  // The time includes waiting for the shared mutex; an empty merge aborts rather than report a
  // time for a listing that showed nothing.
  const auto listing_wait = [&] {
    return seconds([&] {
      const std::lock_guard hold(lock);
      if (o.merge_dir_entries("/", root_listing).empty()) std::abort();
    });
  };
  double idle = 0;
  // The baseline is the longest of 20 listings with nothing else holding the mutex.
  for (int i = 0; i < 20; ++i) idle = std::max(idle, listing_wait());
  // The bytes of a volume file are read ahead outside the mutex, as the
  // command layer does; only the change itself runs under it.
  auto ahead = o.read_ahead([&](int fd) -> std::expected<void, std::string> {
    // Fills the unnamed file with big.bin in 1 MiB pieces; a short write fails the read-ahead, and
    // the result stands for /volume.bin's bytes in the first rename.
    const int from = ::open(big.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return std::unexpected(std::string("open"));
    std::vector<char> piece(1 << 20);
    for (ssize_t got = 0; (got = ::read(from, piece.data(), piece.size())) > 0;)
      if (::write(fd, piece.data(), static_cast<std::size_t>(got)) != got) return std::unexpected(std::string("w"));
    ::close(from);
    return {};
  });
  if (!ahead) return 1;
  // A listing that asks just as the change takes the mutex waits for all of
  // it: the bound is the change's hold plus one listing of its own.
  const auto during = [&](const char* what, const std::function<bool()>& change) {
    // `longest` is written only by the lister and read only after `join`, which orders the two.
    std::atomic<bool> done = false;
    std::atomic<std::size_t> listings = 0;
    double longest = 0;
    std::thread lister([&] {
      while (!done) {
        longest = std::max(longest, listing_wait());
        ++listings;
      }
    });
    while (listings == 0) std::this_thread::yield();
    bool ok = false;
    double held = 0;
    {
      // The change runs under the same mutex the lister takes, as the command layer does; `held`
      // is how long it kept it.
      const std::lock_guard hold(lock);
      held = seconds([&] { ok = change(); });
    }
    done = true;
    lister.join();
    // A listing that asks just as the change starts waits `held` plus one listing: 0.030 s held
    // with a 0.004 s idle listing gives 0.034 s, under the 0.050 s aim.
    const double bound = std::max(longest, held + idle);
    report(fmt::format("listing during {}", what).c_str(), bound, "listing with nothing else running", idle);
    fmt::print("{:>44}  mutex held {:.4f} s, longest wait seen {:.4f} s, aim 0.050 s: {}\n", "", held, longest,
               bound < 0.050 ? "met" : "MISSED");
    return ok;
  };
  // `&&` runs each change only if the one before succeeded, and the order matters: big.bin becomes
  // big2.bin, which is then copied to /copies and moved to /moved.
  const bool moved =
      during("rename of a 1 GiB volume file",
             [&] { return o.rename_entry("/volume.bin", "renamed.bin", *ahead, false).has_value(); }) &&
      during("rename of a 1 GiB staged file",
             [&] { return o.rename_entry("/big.bin", "big2.bin", std::nullopt, false).has_value(); }) &&
      during("copy of a 1 GiB staged file",
             [&] { return o.transfer_entry("/big2.bin", "/copies", "copy", std::nullopt, false).has_value(); }) &&
      during("move of a 1 GiB staged file",
             [&] { return o.transfer_entry("/big2.bin", "/moved", "move", std::nullopt, false).has_value(); });
  o.clear();
  fs::remove_all(work);
  // Exits 0 only when all four changes and `cp` succeeded.
  return moved && cp_status == 0 ? 0 : 1;
}
