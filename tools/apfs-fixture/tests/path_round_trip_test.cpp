// Every path that a listing hands out must lead back to the same entry: walk
// every volume of real and generated images, then look each listed path up
// again, list or read it. Names with surrounding blanks, control characters
// and backslashes are the ones a forgiving path reading would lose.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vandrel/core/volume/container.h"
#include "vandrel/core/volume/session.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/testing/fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace core = vandrel::core;
using vandrel::testing::run_command;
using vandrel::testing::TempDir;

// Lists `path` and everything below it, checking each listed entry on the
// way; returns how many entries were seen.
std::size_t check_tree(const core::ApfsVolume& volume, const std::string& path, int depth = 0) {
  const auto listing = volume.list_dir(path);
  EXPECT_TRUE(listing) << path << ": " << (listing ? "" : listing.error().message());
  if (!listing || depth > 64) return 0;
  std::size_t seen = 0;
  for (const core::FileEntry& entry : *listing) {
    ++seen;
    SCOPED_TRACE(entry.path);
    const auto resolved = volume.resolve_path(entry.path);
    EXPECT_TRUE(resolved) << (resolved ? "" : resolved.error().message());
    if (!resolved) continue;
    EXPECT_EQ(resolved->first.inode, entry.inode);
    EXPECT_EQ(resolved->second, entry.path);
    EXPECT_TRUE(volume.stat(entry.path));
    if (entry.kind == core::FileKind::directory) {
      seen += check_tree(volume, entry.path, depth + 1);
    } else if (entry.kind == core::FileKind::file) {
      const auto data = volume.read_file_range(entry.path, 0, 4096);
      EXPECT_TRUE(data) << (data ? "" : data.error().message());
    }
  }
  return seen;
}

void check_every_volume(const fs::path& image) {
  auto session = core::ApfsSession::open(image);
  ASSERT_TRUE(session) << session.error().message();
  const auto& container = (*session)->container();
  for (std::size_t i = 0; i < container->volumes().size(); ++i) {
    auto volume = container->open_volume(i);
    ASSERT_TRUE(volume) << volume.error().message();
    if ((*volume)->is_locked()) continue;
    EXPECT_GT(check_tree(**volume, "/"), 0u) << image << " volume " << i;
  }
}

TEST(PathRoundTrip, EveryListedPathOfRealImagesResolvesToItsEntry) {
  for (const char* name : {"apfs/dfvfs-apfs.raw", "apfs/dissect-case_insensitive.bin.gz",
                           "apfs/dissect-case_sensitive.bin.gz", "apfs/dissect-snapshot.bin.gz"}) {
    SCOPED_TRACE(name);
    const std::string relative = name;
    const auto image = relative.ends_with(".gz") ? vandrel::testing::gunzipped_fixture(relative)
                                                 : vandrel::testing::fixture(relative);
    if (!image) GTEST_SKIP() << "fixture " << relative << " not found (../shared/fixtures absent)";
    check_every_volume(*image);
  }
}

TEST(PathRoundTrip, EveryListedPathOfGeneratedProfilesResolvesToItsEntry) {
  const TempDir dir;
  for (const char* profile : {"basic", "deep", "multi", "compressed", "sealed", "names"}) {
    SCOPED_TRACE(profile);
    const fs::path image = dir / (std::string(profile) + ".img");
    ASSERT_EQ(run_command({APFS_FIXTURE_PATH, "profile", profile, image.string()}).exit_code, 0);
    check_every_volume(image);
  }
}

// Stored names win over the forgiving reading of a path, and the forgiving
// reading still serves what a user types.
TEST(PathRoundTrip, StoredNamesWinOverNormalisation) {
  const TempDir dir;
  const fs::path image = dir / "names.img";
  ASSERT_EQ(run_command({APFS_FIXTURE_PATH, "profile", "names", image.string()}).exit_code, 0);
  auto session = core::ApfsSession::open(image);
  ASSERT_TRUE(session) << session.error().message();
  for (std::size_t index : {0u, 1u}) {
    SCOPED_TRACE(index);
    auto volume = (*session)->container()->open_volume(index);
    ASSERT_TRUE(volume);
    struct Case {
      std::string typed;
      std::string resolved;  // empty: PathNotFound
      std::string content;
    };
    const Case cases[] = {
        {"/a\\b", "/a\\b", "one name with a backslash\n"},
        {"/a/b", "/a/b", "b inside a\n"},
        {"/notes ", "/notes ", "trailing blank\n"},
        {"/ leading", "/ leading", "leading blank\n"},
        {"/.HFS+ Private Directory Data\r/iNode12", "/.HFS+ Private Directory Data\r/iNode12", "hidden link target\n"},
        {"/\ttabbed\t/inner.txt", "/\ttabbed\t/inner.txt", "inside a tabbed folder\n"},
        // What a user types: blanks around the whole path and backslashes as separators.
        {"  /a/b  ", "/a/b", "b inside a\n"},
        {"\\a\\..\\a\\b", "/a/b", "b inside a\n"},
        // Trimming cannot reach a stored blank, and no Unicode normalisation is made.
        {"/notes", "", ""},
        {"/cafe\xcc\x81", "", ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.typed);
      const auto found = (*volume)->resolve_path(c.typed);
      if (c.resolved.empty()) {
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind, core::ApfsErrorKind::path_not_found);
        continue;
      }
      ASSERT_TRUE(found) << found.error().message();
      EXPECT_EQ(found->second, c.resolved);
      const auto data = (*volume)->read_file_all(c.typed);
      ASSERT_TRUE(data) << data.error().message();
      EXPECT_EQ(vandrel::host::as_chars(*data), c.content);
    }
  }
}

}  // namespace
