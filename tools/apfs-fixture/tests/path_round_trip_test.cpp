// Every path that a listing, details, a search, a snapshot's listing or an
// export hands out must lead back to the same entry: walk every volume of
// real and generated images, then look each path up again, list or read it,
// and compare the listings with fls. Names with surrounding blanks, control
// characters and backslashes are the ones a forgiving path reading would lose.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vandrel/core/features/export.h"
#include "vandrel/core/features/search.h"
#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/core/volume/session.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/testing/fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace core = vandrel::core;
using vandrel::testing::run_command;
using vandrel::testing::TempDir;

using Listed = std::multiset<std::pair<std::string, std::uint64_t>>;

// Resolves a path handed out for `entry` and checks that it leads back to
// the entry, in the volume's own spelling.
void check_leads_back(const core::ApfsVolume& volume, const core::FileEntry& entry) {
  SCOPED_TRACE(entry.path);
  const auto resolved = volume.resolve_path(entry.path);
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(resolved->first.inode, entry.inode);
  EXPECT_EQ(resolved->second, entry.path);
}

// Lists `path` and everything below it, checking each listed entry on the
// way (resolved, its details, listed or read); adds (path, inode) of each.
void check_tree(const core::ApfsVolume& volume, const std::string& path, Listed& listed, int depth = 0) {
  const auto listing = volume.list_dir(path);
  EXPECT_TRUE(listing) << path << ": " << (listing ? "" : listing.error().message());
  if (!listing || depth > 64) return;
  for (const core::FileEntry& entry : *listing) {
    listed.emplace(entry.path, entry.inode);
    SCOPED_TRACE(entry.path);
    check_leads_back(volume, entry);
    const auto details = volume.stat(entry.path);
    ASSERT_TRUE(details) << details.error().message();
    EXPECT_EQ(details->entry.inode, entry.inode);
    EXPECT_EQ(details->entry.path, entry.path);
    EXPECT_EQ(details->entry.name, entry.name);
    if (entry.kind == core::FileKind::directory) {
      check_tree(volume, entry.path, listed, depth + 1);
    } else if (entry.kind == core::FileKind::file) {
      const auto data = volume.read_file_range(entry.path, 0, 4096);
      EXPECT_TRUE(data) << (data ? "" : data.error().message());
    }
  }
}

// Listings, details and reads of a view, then the paths its search hands
// out; returns what the listings showed.
Listed check_view(const core::ApfsVolume& volume) {
  Listed listed;
  check_tree(volume, "/", listed);
  EXPECT_FALSE(listed.empty());
  const auto found = core::search(volume, "/", core::SearchQuery{.limit = core::kMaxSearchLimit});
  EXPECT_TRUE(found) << (found ? "" : found.error().message());
  if (found) {
    for (const core::FileEntry& entry : *found) {
      check_leads_back(volume, entry);
      EXPECT_TRUE(listed.contains({entry.path, entry.inode})) << entry.path;
    }
  }
  return listed;
}

// Every unlocked volume, live and at some of its snapshots; the live
// listings of each volume in order.
std::vector<Listed> check_every_volume(const fs::path& image) {
  std::vector<Listed> volumes;
  auto session = core::ApfsSession::open(image);
  EXPECT_TRUE(session) << (session ? "" : session.error().message());
  if (!session) return volumes;
  const auto& container = (*session)->container();
  for (std::size_t i = 0; i < container->volumes().size(); ++i) {
    SCOPED_TRACE(::testing::Message() << image << " volume " << i);
    auto volume = container->open_volume(i);
    EXPECT_TRUE(volume) << (volume ? "" : volume.error().message());
    if (!volume || (*volume)->is_locked()) {
      volumes.emplace_back();
      continue;
    }
    volumes.push_back(check_view(**volume));
    // The oldest, a middle and the newest snapshot: a volume can keep
    // hundreds, each a whole tree to walk.
    const std::vector<core::SnapshotInfo> snapshots = core::list_snapshots(**volume);
    std::set<std::size_t> picked;
    if (!snapshots.empty()) picked = {0, snapshots.size() / 2, snapshots.size() - 1};
    for (const std::size_t s : picked) {
      SCOPED_TRACE(snapshots[s].name);
      const auto at = core::at_snapshot(**volume, snapshots[s].name);
      EXPECT_TRUE(at) << (at ? "" : at.error().message());
      if (at) check_view(**at);
    }
  }
  return volumes;
}

// A path as fls prints it: relative, control characters as "^".
std::string as_fls_shows(std::string_view path) {
  std::string shown(path.substr(1));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20) c = '^';
  return shown;
}

// (path, inode) of every entry fls lists, recursively, in each volume of a
// bare container, the volumes in the order pstat gives them.
std::vector<Listed> fls_volumes(const fs::path& image) {
  std::vector<Listed> volumes;
  const auto pool = run_command({"pstat", image.string()});
  EXPECT_EQ(pool.exit_code, 0) << pool.out;
  std::istringstream pool_lines(pool.out);
  std::string line;
  constexpr std::string_view kApsb = "APSB Block Number: ";
  while (std::getline(pool_lines, line)) {
    const auto at = line.find(kApsb);
    if (at == std::string::npos) continue;
    const std::string block = line.substr(at + kApsb.size());
    const auto listed = run_command({"fls", "-P", "apfs", "-B", block, "-r", "-p", image.string()});
    EXPECT_EQ(listed.exit_code, 0) << listed.out;
    Listed entries;
    std::istringstream lines(listed.out);
    std::string entry;
    while (std::getline(lines, entry)) {
      const auto space = entry.find(' ');
      const auto colon = entry.find(":\t");
      if (space == std::string::npos || colon == std::string::npos) continue;
      std::string number = entry.substr(space + 1, colon - space - 1);
      if (!number.empty() && number[0] == '*') number = number.substr(2);  // deleted marker
      entries.emplace(entry.substr(colon + 2), std::stoull(number));
    }
    volumes.push_back(std::move(entries));
  }
  return volumes;
}

// The engine's listings of every volume against fls, which shows control
// characters as "^".
void check_against_fls(const fs::path& image, const std::vector<Listed>& ours) {
  if (!vandrel::testing::have_tool("fls") || !vandrel::testing::have_tool("pstat")) return;
  const std::vector<Listed> theirs = fls_volumes(image);
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t v = 0; v < ours.size(); ++v) {
    if (ours[v].empty()) continue;  // locked
    Listed shown;
    for (const auto& [path, inode] : ours[v]) shown.emplace(as_fls_shows(path), inode);
    EXPECT_EQ(shown, theirs[v]) << image << " volume " << v;
  }
}

class RealImageRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(RealImageRoundTrip, EveryListedPathResolvesToItsEntry) {
  const std::string& relative = GetParam();
  const auto image =
      relative.ends_with(".gz") ? vandrel::testing::gunzipped_fixture(relative) : vandrel::testing::fixture(relative);
  if (!image) GTEST_SKIP() << "fixture " << relative << " not found (../shared/fixtures absent)";
  check_against_fls(*image, check_every_volume(*image));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealImageRoundTrip,
                         ::testing::Values("apfs/dfvfs-apfs.raw", "apfs/dissect-case_insensitive.bin.gz",
                                           "apfs/dissect-case_sensitive.bin.gz", "apfs/dissect-snapshot.bin.gz"),
                         [](const auto& case_info) {
                           std::string name = case_info.param.substr(5, case_info.param.find('.') - 5);
                           std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                           return name;
                         });

class ProfileRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(ProfileRoundTrip, EveryListedPathResolvesToItsEntry) {
  const TempDir dir;
  const fs::path image = dir / (GetParam() + ".img");
  ASSERT_EQ(run_command({APFS_FIXTURE_PATH, "profile", GetParam(), image.string()}).exit_code, 0);
  check_against_fls(image, check_every_volume(image));
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileRoundTrip,
                         ::testing::Values("basic", "deep", "multi", "compressed", "sealed", "names"));

// An export of a listed path takes the stored name: "notes " stays "notes ",
// and a name that cannot be one host path part is refused, never cut down
// to another name.
TEST(PathRoundTrip, ExportsOfListedPathsKeepTheirNames) {
  const TempDir dir;
  const fs::path image = dir / "names.img";
  ASSERT_EQ(run_command({APFS_FIXTURE_PATH, "profile", "names", image.string()}).exit_code, 0);
  auto session = core::ApfsSession::open(image);
  ASSERT_TRUE(session) << session.error().message();
  auto volume = (*session)->container()->open_volume(0);
  ASSERT_TRUE(volume);
  const auto listing = (*volume)->list_dir("/");
  ASSERT_TRUE(listing);
  std::size_t exported = 0;
  for (const core::FileEntry& entry : *listing) {
    SCOPED_TRACE(entry.path);
    const fs::path out = dir / fmt::format("out{}", exported++);
    const auto report = core::export_path(**volume, entry.path, out, false, nullptr);
    if (entry.name.find('\\') != std::string::npos) {
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error().kind, core::ApfsErrorKind::unsafe_path);
      EXPECT_FALSE(fs::exists(out / "b"));
      continue;
    }
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->destination, (out / entry.name).string());
    EXPECT_TRUE(fs::exists(out / entry.name));
    if (entry.kind != core::FileKind::file) continue;
    const auto data = (*volume)->read_file_all(entry.path);
    ASSERT_TRUE(data);
    std::ifstream stream(out / entry.name, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, std::string(vandrel::host::as_chars(*data)));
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
        {"/mixed \xc3\xa9 e\xcc\x81/\xc3\xa9t\xc3\xa9\t", "/mixed \xc3\xa9 e\xcc\x81/\xc3\xa9t\xc3\xa9\t",
         "mixed forms\n"},
        // What a user types: blanks around the whole path and backslashes as separators.
        {"  /a/b  ", "/a/b", "b inside a\n"},
        {"\\a\\..\\a\\b", "/a/b", "b inside a\n"},
        // Trimming cannot reach a stored blank, and no Unicode normalisation is made.
        {"/notes", "", ""},
        {"/cafe\xcc\x81", "", ""},
        {"/mixed \xc3\xa9 \xc3\xa9/\xc3\xa9t\xc3\xa9\t", "", ""},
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
