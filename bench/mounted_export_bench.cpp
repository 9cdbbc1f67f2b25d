// Export from a mounted volume (here a plain folder) against `cp -r` followed
// by `sync` of the copy, measured in the same run on the same tree: one file
// of 1 GiB and 10,000 small files, each with and without the SHA-256 digest
// (the digest covers a single file only; a folder export computes none).
// Prints seconds and the ratios to the reference.
// Usage: mounted_export_bench [size of the big file in MiB, default 1024] [small files, default 10000]
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/testing/fixtures.h"
#include "whole_runs.h"

namespace {

namespace fs = std::filesystem;
using vandrel::bench::run;
using vandrel::bench::seconds;

void write_big(const fs::path& path, std::size_t mib) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::uint64_t state = 88172645463325252ull;
  for (std::size_t m = 0; m < mib; ++m) {
    for (char& byte : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<char>(state);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

void write_small(const fs::path& folder, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path sub = folder / fmt::format("d{:03}", i / 100);
    fs::create_directories(sub);
    std::ofstream(sub / fmt::format("f{:05}.txt", i), std::ios::binary) << std::string(100 + i % 4000, 'x');
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const std::size_t small = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  const vandrel::testing::TempDir dir;
  write_big(dir / "Vol" / "big.bin", mib);
  write_small(dir / "Vol" / "small", small);
  auto opened = vandrel::app::MountedApfsSession::try_open_for_path(dir / "Vol");
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  const auto& session = **opened;
  bool ok = true;
  const auto export_to = [&](const std::string& path, const std::string& out, bool digest) {
    const auto report = session.export_path(0, path, dir / out, digest);
    if (!report) std::fprintf(stderr, "%s\n", report.error().c_str());
    ok &= report && report->warnings.empty();
  };
  const auto cp_sync = [&](const std::string& from, const std::string& out) {
    fs::create_directories(dir / out);
    ok &= run({"cp", "-r", (dir / "Vol" / from).string(), (dir / out).string()});
    ok &= run({"sync"});  // everything: `sync FOLDER` would flush the folder alone
  };

  const double big_ours = seconds([&] { export_to("/big.bin", "a", false); });
  const double big_digest = seconds([&] { export_to("/big.bin", "b", true); });
  const double big_cp = seconds([&] { cp_sync("big.bin", "c"); });
  const double small_ours = seconds([&] { export_to("/small", "d", false); });
  const double small_digest = seconds([&] { export_to("/small", "e", true); });
  const double small_cp = seconds([&] { cp_sync("small", "f"); });
  if (!ok) {
    std::fputs("an export or the reference failed\n", stderr);
    return 1;
  }
  std::printf("%zu MiB file     export %.2fs  with SHA-256 %.2fs  cp+sync %.2fs  ratios %.2f %.2f\n", mib, big_ours,
              big_digest, big_cp, big_ours / big_cp, big_digest / big_cp);
  std::printf("%zu small files  export %.2fs  with SHA-256 %.2fs  cp+sync %.2fs  ratios %.2f %.2f\n", small, small_ours,
              small_digest, small_cp, small_ours / small_cp, small_digest / small_cp);
  return 0;
}
