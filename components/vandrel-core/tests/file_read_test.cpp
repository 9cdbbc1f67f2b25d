// File data read through the volume view from a real image made by macOS:
// every decmpfs kind, ranges, the size rules, and damaged compressed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "vandrel/core/format/checksum.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/testing/digest.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/memory_reader.h"

namespace vandrel::core {
namespace {

using testing::sha256_hex;

// Leading hex of the SHA-256 shared by the three fork-compressed files; kXattrText is how the
// inline-compressed files start.
constexpr std::string_view kForkDigest = "5f46d97f947137dc";
constexpr std::string_view kXattrText = "Compressed data in xattr aaaa";

// An empty result means the fixture is missing; the skip macro below tests for exactly that.
std::vector<std::byte> image_bytes() {
  const auto path = testing::gunzipped_fixture("apfs/dissect-case_insensitive.bin.gz");
  if (!path) return {};
  return testing::read_file(*path);
}

// Takes the bytes by value so each damaged copy owns its image; it uses EXPECT rather than ASSERT
// because ASSERT cannot return a value, and it returns null on any failure.
std::shared_ptr<ApfsVolume> open_volume(std::vector<std::byte> bytes) {
  auto container = ApfsContainer::open(std::make_shared<testing::MemoryReader>(std::move(bytes)));
  EXPECT_TRUE(container) << (container ? "" : container.error().message());
  if (!container) return nullptr;
  auto volume = (*container)->open_volume(0);
  EXPECT_TRUE(volume);
  return volume ? *volume : nullptr;
}

#define OPEN_IMAGE_OR_SKIP(bytes)               \
  std::vector<std::byte> bytes = image_bytes(); \
  if (bytes.empty()) GTEST_SKIP() << "apfs/dissect-case_insensitive.bin.gz not found (fixtures absent)"

TEST(FileRead, EveryDecmpfsKind) {
  OPEN_IMAGE_OR_SKIP(bytes);
  const auto volume = open_volume(std::move(bytes));
  ASSERT_TRUE(volume);
  // A std::string copy of each literal, so that "+" can concatenate the path.
  for (const std::string kind : {"zlib", "lzvn", "lzfse"}) {
    SCOPED_TRACE(kind);
    const auto fork = volume->read_file_all("/dir/compressed-" + kind + "-fork");
    ASSERT_TRUE(fork) << fork.error().message();
    EXPECT_EQ(fork->size(), 7873u);
    EXPECT_TRUE(sha256_hex(*fork).starts_with(kForkDigest));
    const auto inline_form = volume->read_file_all("/dir/compressed-" + kind + "-xattr");
    ASSERT_TRUE(inline_form) << inline_form.error().message();
    EXPECT_EQ(inline_form->size(), 116u);
    EXPECT_TRUE(host::as_chars(*inline_form).starts_with(kXattrText));

    // Every range equals the same bytes of the whole read, cut at the end.
    for (const auto& [offset, length] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {0, 1}, {10, 5}, {4000, 3000}, {7870, 100}, {7873, 1}, {9000, 5}, {1, UINT64_MAX}}) {
      const auto range = volume->read_file_range("/dir/compressed-" + kind + "-fork", offset, length);
      ASSERT_TRUE(range) << range.error().message();
      const std::size_t from = std::min<std::size_t>(offset, fork->size());
      const std::size_t to = static_cast<std::size_t>(
          std::min<std::uint64_t>(fork->size(), from + std::min<std::uint64_t>(length, fork->size())));
      EXPECT_EQ(*range, host::Buffer(fork->begin() + from, fork->begin() + to)) << offset << "+" << length;
    }
  }
}

TEST(FileRead, PlainFilesPathsAndSizes) {
  OPEN_IMAGE_OR_SKIP(bytes);
  const auto volume = open_volume(std::move(bytes));
  ASSERT_TRUE(volume);
  const auto file = volume->read_file_all("/DIR/FILE");  // case-insensitive volume
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 16u);
  // A range of 4+100 on the 16-byte file is cut at the end, giving bytes 4 to 16.
  EXPECT_EQ(*volume->read_file_range("/dir/file", 4, 100), host::Buffer(file->begin() + 4, file->end()));
  // A range starting at the end, or of length zero, succeeds with no bytes.
  EXPECT_TRUE(volume->read_file_range("/dir/file", 16, 10)->empty());
  EXPECT_TRUE(volume->read_file_range("/dir/file", 3, 0)->empty());
  EXPECT_TRUE(volume->read_file_all("/empty")->empty());

  // The trailing slash and the mixed case are both accepted; the error text names the resolved
  // path "/dir".
  const auto directory = volume->read_file_all("/Dir/");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, ApfsErrorKind::not_a_file);
  EXPECT_EQ(directory.error().text, "/dir");
  const auto missing = volume->read_file_all("/dir/nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ApfsErrorKind::path_not_found);

  // resolve_path yields the inode and its resolved path; both views of the data must agree.
  const auto [inode, path] = *volume->resolve_path("/dir/compressed-lzvn-fork");
  EXPECT_EQ(volume->data().effective_file_size(inode), 7873u);
  std::vector<std::byte> streamed;
  // A true return from the callback continues the stream; the pieces joined must equal the whole
  // read.
  const auto done = volume->data().stream_inode(inode, [&](host::Bytes piece) {
    streamed.insert(streamed.end(), piece.begin(), piece.end());
    return true;
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(streamed, *volume->read_file_all(path));
  // A false return stops the stream, which is then reported as cancelled.
  const auto stopped = volume->data().stream_inode(inode, [](host::Bytes) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ApfsErrorKind::cancelled);
}

// Overwrites `from` with `to` at its only place in the image; for a metadata
// block the checksum is made valid again, so only the field is damaged.
void patch(std::vector<std::byte>& image, std::string_view from, std::string_view to, bool metadata) {
  const auto* begin = reinterpret_cast<const char*>(image.data());
  const std::string_view whole(begin, image.size());
  // The pattern must occur exactly once, so the patch cannot hit the wrong place.
  const std::size_t at = whole.find(from);
  ASSERT_NE(at, std::string_view::npos);
  ASSERT_EQ(whole.find(from, at + 1), std::string_view::npos);
  // Only to.size() bytes are overwritten; when `to` is shorter, the rest of `from` stays in place.
  std::memcpy(image.data() + at, to.data(), to.size());
  if (!metadata) return;
  // Rounds down to the start of the 4096-byte block holding the match, e.g. at=10000 gives
  // block=8192.
  const std::size_t block = at / 4096 * 4096;
  const host::MutableBytes bytes(image.data() + block, 4096);
  // The recomputed checksum goes into the block's first 8 bytes, little-endian, so the volume
  // still opens and only the patched field is wrong.
  host::store_le<std::uint64_t>(bytes, 0, compute_block_checksum(bytes));
}

TEST(FileRead, DamagedCompressedFilesFailCleanly) {
  OPEN_IMAGE_OR_SKIP(pristine);
  using namespace std::string_view_literals;
  struct Case {
    const char* name;
    const char* path;
    std::string_view from, to;
    bool metadata;
    std::string_view error;
  };
  // Cases with metadata set get their block checksum redone; the others change bytes without
  // touching any checksum.
  const Case cases[] = {
      {"huge declared size", "/dir/compressed-lzvn-fork", "fpmc\x08\0\0\0\xc1\x1e\0\0\0\0\0\0"sv,
       "fpmc\x08\0\0\0\0\0\0\0\0\x01\0\0"sv, true,
       "Invalid APFS structure: decmpfs declared size 1099511627776 exceeds safety cap (268435456 bytes)"},
      {"shorter than declared", "/dir/compressed-lzvn-fork", "fpmc\x08\0\0\0\xc1\x1e\0\0\0\0\0\0"sv,
       "fpmc\x08\0\0\0\xc1\x1f\0\0\0\0\0\0"sv, true, ""},
      {"lying chunk table", "/dir/compressed-lzvn-fork", "\x08\0\0\0\x07\x13\0\0\xe0"sv, "\x08\0\0\0\0\xff\xff\x7f"sv,
       false, "Invalid APFS structure: Chunked ResourceFork slice out of bounds"},
      {"lying zlib data offset", "/dir/compressed-zlib-fork", "\0\0\x01\0\0\0\x10\x3f\0\0\x0f\x3f"sv,
       "\x7f\xff\xff\xf0"sv, false, "Invalid APFS structure: ResourceFork data offset out of bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case patches its own copy of the pristine image.
    std::vector<std::byte> bytes = pristine;
    patch(bytes, c.from, c.to, c.metadata);
    const auto volume = open_volume(std::move(bytes));
    ASSERT_TRUE(volume);
    const auto whole = volume->read_file_all(c.path);
    ASSERT_FALSE(whole);
    if (!c.error.empty()) {
      EXPECT_EQ(whole.error().message(), c.error);
    }
    const auto range = volume->read_file_range(c.path, 100, 10);
    if (c.error.empty()) continue;  // a range inside the good bytes may still read
    ASSERT_FALSE(range);
    EXPECT_EQ(range.error().message(), c.error);
  }
}

}  // namespace
}  // namespace vandrel::core
