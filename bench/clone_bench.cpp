// Clone of a 1 GiB raw image and of a 1 GiB zlib UDIF image, each against the
// usual tool for the same job measured in the same run: cp for the raw image,
// qemu-img convert for the UDIF image. Prints seconds and the ratios.
// Usage: clone_bench [size in MiB, default 1024]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vandrel/image_writer/image_writer.h"
#include "vandrel/os/image_clone.h"
#include "vandrel/testing/fixtures.h"
#include "whole_runs.h"

namespace {

namespace fs = std::filesystem;
using vandrel::bench::run;
using vandrel::bench::seconds;

// Data that compresses about as well as a used file system: text-like runs,
// noise and zero stretches.
void write_disk(const fs::path& path, std::size_t mib) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::uint64_t state = 88172645463325252ull;
  for (std::size_t m = 0; m < mib; ++m) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      block[i] = m % 4 == 3 ? 0 : (i % 64 < 48 ? static_cast<char>('a' + (i * 7 + m) % 26) : static_cast<char>(state));
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const vandrel::testing::TempDir dir;
  write_disk(dir / "disk.raw", mib);
  if (!vandrel::image_writer::write_udif(
          dir / "disk.raw", dir / "disk.dmg",
          {.chunk_sectors = 2048, .mode = vandrel::image_writer::UdifOptions::Mode::zlib})) {
    std::fputs("could not write the UDIF image\n", stderr);
    return 1;
  }
  bool ok = true;
  const double ours_raw =
      seconds([&] { ok &= bool(vandrel::os::clone_raw_image(dir / "disk.raw", dir / "a.img", false)); });
  const double cp = seconds([&] { ok &= run({"cp", (dir / "disk.raw").string(), (dir / "b.img").string()}); });
  const double ours_digest =
      seconds([&] { ok &= bool(vandrel::os::clone_raw_image(dir / "disk.raw", dir / "c.img", true)); });
  const double ours_udif =
      seconds([&] { ok &= bool(vandrel::os::clone_raw_image(dir / "disk.dmg", dir / "d.img", false)); });
  const double qemu = seconds([&] {
    ok &= run({"qemu-img", "convert", "-f", "dmg", "-O", "raw", (dir / "disk.dmg").string(), (dir / "e.img").string()});
  });
  if (!ok) {
    std::fputs("a clone or a reference tool failed\n", stderr);
    return 1;
  }
  std::printf("%zu MiB  raw clone %.2fs  cp %.2fs  ratio %.2f\n", mib, ours_raw, cp, ours_raw / cp);
  std::printf("%zu MiB  raw clone with SHA-256 %.2fs  ratio to cp %.2f\n", mib, ours_digest, ours_digest / cp);
  std::printf("%zu MiB  zlib UDIF clone %.2fs  qemu-img convert %.2fs  ratio %.2f\n", mib, ours_udif, qemu,
              ours_udif / qemu);
  return 0;
}
