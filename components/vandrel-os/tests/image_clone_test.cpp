/*
 * Tests clone_raw_image, which expands a UDIF DMG, a sparse bundle or a raw file into a raw
 * destination file, optionally with a SHA-256 digest. For DMGs the expected bytes come from
 * qemu-img's own conversion, for bundles and raw files from the raw input, and digests from the
 * sha256sum tool. The other tests cover refusals: the source reached through another path,
 * relative destinations, links planted at the destination, and unreadable input. Each asserts
 * afterwards that the files on disk are unchanged.
 */
#include "vandrel/os/image_clone.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vandrel/image_writer/image_writer.h"
#include "vandrel/testing/failure.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::os {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A raw disk of `size` bytes with data, zero runs and a tail that ends inside
// a chunk, so stored, zero-fill and compressed chunks all occur.
std::vector<std::byte> pattern_disk(std::size_t size) {
  // The bytes in every run where i / 300,000 is 1 modulo 3 stay zero. For example, 0..299,999 gets
  // data, 300,000..599,999 stays zero, and 600,000..899,999 gets data again.
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    if ((i / 300'000) % 3 != 1) bytes[i] = static_cast<std::byte>((i * 2654435761u) >> 13);
  return bytes;
}

std::string sha256sum(const fs::path& path) {
  // sha256sum prints the hex digest before the file name, so the first 64 characters are the
  // digest.
  const auto result = testing::run_command({"sha256sum", path.string()});
  EXPECT_EQ(result.exit_code, 0);
  return result.out.substr(0, 64);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Sorting makes the comparisons independent of the order the directory is read in.
  std::sort(names.begin(), names.end());
  return names;
}

// The shared sparse fixture has bands below the reader's minimum: its raw
// content is put together here from the band files (band 1 is missing and
// reads as zeros), then written again with 4 KiB bands.
std::optional<std::vector<std::byte>> synthetic_bundle_raw() {
  const auto bands = testing::fixture("sparse/synthetic.sparsebundle/bands");
  // If the fixture is absent, the caller drops this case instead of failing.
  if (!bands) return std::nullopt;
  // Band 2 is placed at offset 2048, which implies 1024-byte bands. That leaves bytes 1024..2047,
  // where band 1 would be, as zeros in a 3072-byte result.
  std::vector<std::byte> raw(3072);
  const auto band0 = read_file(*bands / "0");
  const auto band2 = read_file(*bands / "2");
  std::copy(band0.begin(), band0.end(), raw.begin());
  std::copy(band2.begin(), band2.end(), raw.begin() + 2048);
  return raw;
}

TEST(CloneRawImage, WritesTheExpandedContentWithItsDigest) {
  // Without qemu-img there are no expected bytes for the DMGs, and without sha256sum there is
  // nothing to check digests against, so the test skips.
  VANDREL_TOOL_OR_SKIP("qemu-img");
  VANDREL_TOOL_OR_SKIP("sha256sum");
  const TempDir dir;
  struct Case {
    std::string name;
    fs::path source;
    fs::path expected;  // the raw content, from an independent decoder or the input itself
  };
  std::vector<Case> cases;
  for (const char* name : {"udif/hfsplus_udro.dmg", "udif/hfsplus_compressed.dmg", "udif/dfvfs-hfsplus_zlib.dmg"}) {
    VANDREL_FIXTURE_OR_SKIP(path, name);
    // The qemu output is named after the fixture's stem, for example hfsplus_udro.qemu.
    const fs::path raw = dir / (fs::path(name).stem().string() + ".qemu");
    ASSERT_EQ(
        testing::run_command({"qemu-img", "convert", "-f", "dmg", "-O", "raw", path.string(), raw.string()}).exit_code,
        0);
    cases.push_back({name, path, raw});
  }
  write_file(dir / "pattern.raw", pattern_disk(3'000'000));
  for (const auto mode : {image_writer::UdifOptions::Mode::zlib, image_writer::UdifOptions::Mode::mixed}) {
    // The mode's integer value keeps the zlib and mixed images in separate files.
    const fs::path image = dir / fmt::format("pattern-{}.dmg", static_cast<int>(mode));
    ASSERT_TRUE(image_writer::write_udif(dir / "pattern.raw", image, {.chunk_sectors = 256, .mode = mode}));
    const fs::path raw = dir / fmt::format("pattern-{}.qemu", static_cast<int>(mode));
    ASSERT_EQ(
        testing::run_command({"qemu-img", "convert", "-f", "dmg", "-O", "raw", image.string(), raw.string()}).exit_code,
        0);
    cases.push_back({image.filename(), image, raw});
  }
  if (const auto bundle_raw = synthetic_bundle_raw()) {
    write_file(dir / "synthetic.raw", *bundle_raw);
    ASSERT_TRUE(image_writer::write_sparsebundle(dir / "synthetic.raw", dir / "synthetic.sparsebundle", 4096));
    // The expected content is the raw buffer the bundle was built from, not the original fixture
    // bands.
    cases.push_back({"synthetic sparse bundle", dir / "synthetic.sparsebundle", dir / "synthetic.raw"});
  }
  // With 1 MiB bands, 3,000,000 bytes span three bands, and the last one is partly filled.
  ASSERT_TRUE(image_writer::write_sparsebundle(dir / "pattern.raw", dir / "pattern.sparsebundle", 1 << 20));
  cases.push_back({"pattern sparse bundle", dir / "pattern.sparsebundle", dir / "pattern.raw"});
  cases.push_back({"raw image", dir / "pattern.raw", dir / "pattern.raw"});
  write_file(dir / "empty.raw", {});
  // An empty source must give an empty clone, with bytes_copied of 0.
  cases.push_back({"empty raw image", dir / "empty.raw", dir / "empty.raw"});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Missing parent folders are made on the way.
    const fs::path destination = dir / "out" / c.name / "deeper" / "clone.img";
    const auto report = clone_raw_image(c.source, destination, true);
    ASSERT_TRUE(report) << report.error();
    const auto expected = read_file(c.expected);
    EXPECT_EQ(read_file(destination), expected);
    EXPECT_EQ(report->bytes_copied, expected.size());
    EXPECT_EQ(report->source_path, c.source.string());
    EXPECT_EQ(report->destination_path, destination.string());
    EXPECT_EQ(report->sha256, sha256sum(destination));
    // Only clone.img may remain, so no temporary or partial file is left beside it.
    EXPECT_EQ(names_in(destination.parent_path()), std::vector<std::string>{"clone.img"});
  }

  // Without the flag there is no digest, and an earlier file is replaced.
  const auto plain = clone_raw_image(dir / "pattern.raw", dir / "out" / "raw image" / "deeper" / "clone.img", false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->sha256, std::nullopt);
}

TEST(CloneRawImage, RefusesToWriteOntoItsOwnSource) {
  const TempDir dir;
  write_file(dir / "disk.raw", pattern_disk(70'000));
  // 70,000 bytes in 4096-byte bands make 18 band files.
  ASSERT_TRUE(image_writer::write_sparsebundle(dir / "disk.raw", dir / "disk.sparsebundle", 4096));
  // A hard link shares the source's file, so comparing paths alone would not spot it.
  fs::create_hard_link(dir / "disk.raw", dir / "hardlink.raw");
  fs::create_directory_symlink(dir / "disk.sparsebundle", dir / "bundle-link");
  const auto raw_before = read_file(dir / "disk.raw");
  const auto bands_before = names_in(dir / "disk.sparsebundle" / "bands");

  const struct {
    fs::path source;
    fs::path destination;
  } cases[] = {
      {dir / "disk.raw", dir / "disk.raw"},
      {dir / "disk.raw", dir / "." / "disk.raw"},
      {dir / "disk.raw", dir / "hardlink.raw"},
      {dir / "hardlink.raw", dir / "disk.raw"},
      {dir / "disk.sparsebundle", dir / "disk.sparsebundle" / "bands" / "0"},
      {dir / "disk.sparsebundle", dir / "disk.sparsebundle" / "bands" / "new-folder" / "clone.img"},
      {dir / "disk.sparsebundle", dir / "bundle-link" / "Info.plist"},
      {dir / "bundle-link", dir / "disk.sparsebundle" / "clone.img"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    const auto error = testing::failure_of(clone_raw_image(c.source, c.destination, true));
    // The message names the source as it was given, so the bundle-link row reports bundle-link.
    EXPECT_EQ(error, fmt::format("Refusing to clone {} onto itself.", c.source.string()));
  }
  EXPECT_EQ(read_file(dir / "disk.raw"), raw_before);
  // The bundle must still decode to the original bytes and list the same band files. So nothing,
  // not even new-folder, was created inside it.
  const auto restored = clone_raw_image(dir / "disk.sparsebundle", dir / "check.img", false);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read_file(dir / "check.img"), raw_before);
  EXPECT_EQ(names_in(dir / "disk.sparsebundle" / "bands"), bands_before);
}

TEST(CloneRawImage, RefusesARelativeDestinationBeforeWritingAnything) {
  const TempDir dir;
  write_file(dir / "disk.raw", pattern_disk(10'000));
  fs::create_directory(dir / "cwd");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir / "cwd");
  // The empty string also counts as relative.
  for (const char* destination : {"relative.img", "./relative.img", "out/relative.img", "../relative.img", ""}) {
    SCOPED_TRACE(destination);
    EXPECT_EQ(testing::failure_of(clone_raw_image(dir / "disk.raw", destination, true)),
              fmt::format("The clone's destination must be an absolute path, not '{}'.", destination));
  }
  fs::current_path(cwd);
  // Nothing may appear in the working folder or its parent, so the check runs before any file is
  // created.
  EXPECT_EQ(names_in(dir / "cwd"), std::vector<std::string>{});
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"cwd", "disk.raw"}));
}

TEST(CloneRawImage, NeverFollowsALinkPlantedAtTheDestination) {
  const TempDir dir;
  write_file(dir / "disk.raw", pattern_disk(10'000));
  const std::vector<std::byte> victim_bytes(16, std::byte{0x5a});
  write_file(dir / "victim", victim_bytes);
  fs::create_directory(dir / "out");
  // One link points at an existing file and one at a missing target. Writing through either link
  // would be caught below.
  fs::create_symlink(dir / "victim", dir / "out" / "clone.img");
  fs::create_symlink(dir / "missing-target", dir / "out" / "dangling.img");

  for (const char* name : {"clone.img", "dangling.img"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(clone_raw_image(dir / "disk.raw", dir / "out" / name, true));
    // The refusal leaves the planted link in place rather than removing or replacing it.
    EXPECT_TRUE(fs::is_symlink(dir / "out" / name));
  }
  EXPECT_EQ(read_file(dir / "victim"), victim_bytes);
  // Following the dangling link would have created missing-target.
  EXPECT_FALSE(fs::exists(dir / "missing-target"));
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"clone.img", "dangling.img"}));
}

TEST(CloneRawImage, AReadFailureLeavesTheDestinationAsItWas) {
  // This image uses a chunk type the reader does not support, so reading fails partway through.
  VANDREL_FIXTURE_OR_SKIP(image, "udif/hfsplus_bzip2.dmg");
  const TempDir dir;
  const std::vector<std::byte> earlier(100, std::byte{0x11});
  write_file(dir / "clone.img", earlier);
  const auto error = testing::failure_of(clone_raw_image(image, dir / "clone.img", true));
  EXPECT_EQ(error,
            "Unsupported compression method in disk image: UDIF chunk type 0x80000006 (convert DMG via 'hdiutil "
            "convert -format UDTO' for universal raw access)");
  // The earlier bytes survive and no temporary file is left, so the destination is only replaced
  // after the whole source has been read.
  EXPECT_EQ(read_file(dir / "clone.img"), earlier);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clone.img"});

  // A missing source fails without creating the destination.
  EXPECT_FALSE(clone_raw_image(dir / "absent.raw", dir / "other.img", false));
  EXPECT_FALSE(fs::exists(dir / "other.img"));
}

}  // namespace
}  // namespace vandrel::os
