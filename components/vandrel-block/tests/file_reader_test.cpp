/*
 * Exercises FileBlockReader against regular files in a temporary directory, a read-only loop
 * device and a real APFS image. The tests check size, sector size and source kind, exact bounds on
 * read_exact_at, and open errors. For permission errors, the open runs in an unprivileged child.
 * Tests that need losetup or a fixture skip when these are unavailable.
 */
#include "vandrel/block/file_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include "vandrel/block/page_cache.h"
#include "vandrel/block/sub_range.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/unprivileged.h"
#include "vandrel/testing/memory_reader.h"

namespace vandrel::block {
namespace {

using testing::TempDir;

// Records the open failure with its message, but returns null so the caller's ASSERT ends the
// test.
std::shared_ptr<FileBlockReader> open_ok(const std::filesystem::path& path) {
  auto reader = FileBlockReader::open(path);
  EXPECT_TRUE(reader) << reader.error().message();
  return reader ? *reader : nullptr;
}

TEST(FileBlockReader, ReadsRegularFilesWithExactBounds) {
  const TempDir dir;
  const auto content = testing::patterned_bytes(10000);
  testing::write_file(dir / "image.raw", content);
  const auto reader = open_ok(dir / "image.raw");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->size(), 10000u);
  // A regular file reports 512-byte sectors and the "raw" kind.
  EXPECT_EQ(reader->sector_size(), 512u);
  EXPECT_EQ(reader->source_kind(), "raw");

  std::vector<std::byte> buffer(100);
  // 9900 + 100 ends exactly at the 10000-byte size.
  ASSERT_TRUE(reader->read_exact_at(9900, buffer));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), content.begin() + 9900));

  // One byte past the end fails before any I/O, naming the request.
  const auto past = reader->read_exact_at(9901, buffer);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), BlockError::out_of_bounds(9901, 100, 10000));
  // An offset whose sum wraps is out of bounds, not a read near zero.
  ASSERT_FALSE(reader->read_exact_at(~std::uint64_t{0} - 10, buffer));
  // Empty reads succeed anywhere.
  EXPECT_TRUE(reader->read_exact_at(1'000'000, {}));
}

TEST(FileBlockReader, OpenErrors) {
  const auto missing = FileBlockReader::open("/nonexistent/vandrel.img");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "I/O error: No such file or directory (os error 2)");

  // Root reads any file, so the open runs in a child that is not root.
  const TempDir dir;
  testing::write_file(dir / "locked.img", testing::patterned_bytes(512));
  // Mode 0 clears every permission bit, so a non-root open must fail.
  ASSERT_EQ(::chmod((dir / "locked.img").c_str(), 0), 0);
  // The lambda's text comes back from the child; an error means the child itself could not run.
  const auto message = testing::run_unprivileged(dir.path(), [&]() -> std::string {
    const auto locked = FileBlockReader::open(dir / "locked.img");
    return locked ? "opened" : locked.error().message();
  });
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(*message, "Permission denied opening '" + (dir / "locked.img").string() + "'. " +
                          std::string(FileBlockReader::kPermissionHint));
}

// Zero size does not make a regular file count as a device.
TEST(FileBlockReader, EmptyRegularFileIsNotADevice) {
  const TempDir dir;
  testing::write_file(dir / "empty.img", {});
  const auto reader = open_ok(dir / "empty.img");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->size(), 0u);
  EXPECT_EQ(reader->source_kind(), "raw");
}

// A loop device gives a real block device node: aligned and unaligned reads
// must return the bytes of the image behind it.
TEST(FileBlockReader, ReadsLoopDevice) {
  VANDREL_TOOL_OR_SKIP("losetup");
  const TempDir dir;
  const auto content = testing::patterned_bytes(1 << 20);
  testing::write_file(dir / "disk.img", content);
  const auto attach = testing::run_command({"losetup", "--find", "--show", "--read-only", (dir / "disk.img").string()});
  // Attaching needs privileges that the environment may lack, so the test skips rather than fails.
  if (attach.exit_code != 0 || attach.out.empty()) GTEST_SKIP() << "losetup cannot attach a loop device here";
  // losetup --show prints the device path on its first line.
  const std::string device = attach.out.substr(0, attach.out.find('\n'));
  // The destructor detaches the loop device even when an ASSERT returns early.
  struct Detach {
    std::string device;
    ~Detach() { (void)testing::run_command({"losetup", "-d", device}); }
  } detach{device};

  const auto reader = open_ok(device);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->source_kind(), "block-device");
  EXPECT_EQ(reader->size(), content.size());
  EXPECT_GE(reader->sector_size(), 512u);
  for (const auto& [offset, length] :
       {std::pair<std::uint64_t, std::size_t>{4608, 512}, {1, 10}, {4090, 20}, {(1 << 20) - 7, 7}, {0, 65536}}) {
    std::vector<std::byte> buffer(length);
    ASSERT_TRUE(reader->read_exact_at(offset, buffer)) << offset;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), content.begin() + static_cast<std::ptrdiff_t>(offset)))
        << offset;
  }
  // A cache and a sub-range stacked on the reader still report the underlying source kind.
  const auto sub = SubRangeReader::create(CachedBlockReader::create(reader), 4096, 4096);
  ASSERT_TRUE(sub);
  EXPECT_EQ((*sub)->source_kind(), "block-device");
}

TEST(FileBlockReader, MatchesRealImage) {
  VANDREL_FIXTURE_OR_SKIP(image, "apfs/dfvfs-apfs.raw");
  const auto reader = open_ok(image);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->size(), std::filesystem::file_size(image));
  // The APFS container superblock magic sits at byte 32 of the first block.
  const auto magic = reader->read_vec(32, 4);
  ASSERT_TRUE(magic);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(magic->data()), 4), "NXSB");
}

}  // namespace
}  // namespace vandrel::block
