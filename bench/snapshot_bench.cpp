// Opening a view at a snapshot and one stat through it, per call, on a volume
// with 512 snapshots (a drive over a snapshot pays this on every request),
// against a fresh live view and one stat in the same run.
// usage: snapshot_bench IMAGE  (the 512-snapshot image, decompressed:
//   gunzip -c ../shared/fixtures/apfs/dissect-snapshot.bin.gz > /tmp/snapshot.bin)
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/volume/session.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls per second of `call` over about a second; -1 when a call fails.
double calls_per_second(const std::function<bool()>& call) {
  const auto start = Clock::now();
  std::uint64_t calls = 0;
  while (Clock::now() - start < std::chrono::seconds(1)) {
    if (!call()) return -1;
    ++calls;
  }
  return static_cast<double>(calls) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vandrel;
  if (argc != 2) {
    std::fputs("usage: snapshot_bench IMAGE (dissect-snapshot.bin, decompressed)\n", stderr);
    return 2;
  }
  const auto session = core::ApfsSession::open(argv[1]);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message().c_str());
    return 1;
  }
  const auto& container = (*session)->container();
  const double live = calls_per_second([&] {
    const auto volume = container->open_volume(0);
    return volume && (*volume)->stat("/");
  });
  const auto snapshot_call = [&](const std::string& name) {
    return [&container, name] {
      const auto volume = container->open_volume(0);
      if (!volume) return false;
      const auto view = core::at_snapshot(**volume, name);
      return view && (*view)->stat("/file");
    };
  };
  const double newest = calls_per_second(snapshot_call("Snapshot 511"));
  const double oldest = calls_per_second(snapshot_call("Snapshot 0"));
  std::printf("live view + stat:                  %9.0f calls/s\n", live);
  std::printf("at_snapshot(newest) + stat:        %9.0f calls/s (%.2fx the live call's time)\n", newest, live / newest);
  std::printf("at_snapshot(oldest) + stat:        %9.0f calls/s (%.2fx the live call's time)\n", oldest, live / oldest);
  return live > 0 && newest > 0 && oldest > 0 ? 0 : 1;
}
