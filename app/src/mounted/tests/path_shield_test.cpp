#include "path_shield.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tree_builder.h"
#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

using testing::make_file;
using testing::make_link;
using vandrel::testing::TempDir;

constexpr std::string_view kLinkOutside = "Güvenlik kalkanı: Sembolik bağ APFS birimi dışına yönleniyor.";
constexpr std::string_view kTargetOutside = "Güvenlik kalkanı: Hedef yol bağlı APFS birimi dışına taşıyor.";

// vol/ is the volume; outside/ lies next to it.
//   vol/dir/file, vol/dir/sub/deep
//   vol/inside -> dir               (relative, inside)
//   vol/absolute -> <abs>/vol/dir   (absolute, inside)
//   vol/outside -> ../outside       (leads outside)
//   vol/dir/up -> ../../outside/secret
//   vol/dangling -> ../outside/none
//   vol/loop -> loop
//   vol/" spaced ", vol/back\slash, vol/ctl\x01name
//   outside/secret
class PathShield : public ::testing::Test {
 protected:
  void SetUp() override {
    make_file(vol() / "dir" / "file", "inside");
    make_file(vol() / "dir" / "sub" / "deep");
    make_file(temp_ / "outside" / "secret", "secret");
    make_link(vol() / "inside", "dir");
    make_link(vol() / "absolute", (vol() / "dir").native());
    make_link(vol() / "outside", "../outside");
    make_link(vol() / "dir" / "up", "../../outside/secret");
    make_link(vol() / "dangling", "../outside/none");
    make_link(vol() / "loop", "loop");
    make_file(vol() / " spaced ", "spaced");
    make_file(vol() / "back\\slash", "backslash");
    make_file(vol() / "ctl\x01name", "control");
    session_ = testing::open_mounted(vol());
    ASSERT_NE(session_, nullptr);
  }

  [[nodiscard]] std::filesystem::path vol() const { return temp_ / "vol"; }

  TempDir temp_;
  std::shared_ptr<const MountedApfsSession> session_;
};

TEST_F(PathShield, ResolvesInsideAndRefusesOutside) {
  struct Case {
    std::string path;
    std::string host;  // relative to vol, "" for vol itself; or the refusal
    std::string apfs;
    bool refused = false;
  };
  const Case cases[] = {
      {"/dir/file", "dir/file", "/dir/file"},
      {"dir//./file", "dir/file", "/dir/file"},
      {"..", "", "/"},
      {"/a/../..", "", "/"},
      {"", "", "/"},
      {"\\dir\\file", "dir/file", "/dir/file"},
      {"  /dir/file \t", "dir/file", "/dir/file"},
      {"/ spaced ", " spaced ", "/ spaced "},
      {"/back\\slash", "back\\slash", "/back\\slash"},
      {"/ctl\x01name", "ctl\x01name", "/ctl\x01name"},
      {"/inside/file", "inside/file", "/inside/file"},
      {"/absolute/sub/deep", "absolute/sub/deep", "/absolute/sub/deep"},
      // A final link is the answer itself, wherever it leads.
      {"/outside", "outside", "/outside"},
      {"/dir/up", "dir/up", "/dir/up"},
      {"/dangling", "dangling", "/dangling"},
      {"/no/such/folder/new", "no/such/folder/new", "/no/such/folder/new"},
      {"/dir/new", "dir/new", "/dir/new"},
      // Through a link that leads outside: to what exists, and to what not.
      {"/outside/secret", std::string(kLinkOutside), "", true},
      {"/outside/new", std::string(kTargetOutside), "", true},
      {"/outside/new/deeper", std::string(kTargetOutside), "", true},
      {std::string("/dir\0/file", 10), "Path holds a NUL byte", "", true},
      {"/loop/x",
       fmt::format("Cannot check '{}': Too many levels of symbolic links (os error 40)", (vol() / "loop").native()), "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto resolved = session_->resolve_path(0, c.path);
    if (c.refused) {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error(), c.host);
      continue;
    }
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->host_path, c.host.empty() ? vol() : vol() / c.host);
    EXPECT_EQ(resolved->apfs_path, c.apfs);
  }
}

// Every road that follows a final link refuses one that leads outside; the
// details of the link itself are still shown.
TEST_F(PathShield, FollowingRoadsRefuseLinksLeadingOutside) {
  for (const char* path : {"/outside", "/dir/up"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(session_->list_dir(0, path).error(), kLinkOutside);
    const auto details = session_->stat(0, path);
    ASSERT_TRUE(details) << details.error();
    EXPECT_EQ(details->entry.kind, core::FileKind::symlink);
    EXPECT_EQ(internal::shield_path(session_->volumes()[0], path, internal::FinalLink::kFollow).error(), kLinkOutside);
  }
  // Links inside are followed, absolute ones included.
  for (const char* path : {"/inside", "/absolute"}) {
    SCOPED_TRACE(path);
    const auto listing = session_->list_dir(0, path);
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->size(), 3u);
    EXPECT_EQ((*listing)[0].path, std::string(path) + "/sub");
    EXPECT_EQ((*listing)[1].path, std::string(path) + "/file");
  }
  // A dangling link is followed beneath the root only: outside, refused.
  EXPECT_EQ(session_->list_dir(0, "/dangling").error(), kLinkOutside);
}

// The check and the open are two steps; a link swapped in between makes the
// open fail instead of leading outside.
TEST_F(PathShield, LinkSwappedInAfterTheCheckFails) {
  for (const auto final_link : {internal::FinalLink::kFollow, internal::FinalLink::kDescribe}) {
    SCOPED_TRACE(final_link == internal::FinalLink::kFollow ? "follow" : "describe");
    make_file(vol() / "swap" / "x");
    auto checked = internal::shield_path(session_->volumes()[0], "/swap", final_link);
    ASSERT_TRUE(checked) << checked.error();
    std::filesystem::rename(vol() / "swap", temp_ / "swapped-away");
    make_link(vol() / "swap", "../outside");
    if (final_link == internal::FinalLink::kFollow) {
      const auto folder = internal::open_folder(*checked);
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error().os_error, ELOOP);
    } else {
      // The link itself is opened, never what it points at.
      const auto entry = internal::open_entry(*checked);
      ASSERT_TRUE(entry) << entry.error().message;
      struct stat status{};
      ASSERT_EQ(::fstatat(entry->get(), "", &status, AT_EMPTY_PATH), 0);
      EXPECT_TRUE(S_ISLNK(status.st_mode));
    }
    std::filesystem::remove(vol() / "swap");
    std::filesystem::remove_all(temp_ / "swapped-away");
  }
  // A folder above the checked entry swapped for a link fails the same way.
  auto checked = internal::shield_path(session_->volumes()[0], "/dir/sub/deep", internal::FinalLink::kDescribe);
  ASSERT_TRUE(checked);
  std::filesystem::rename(vol() / "dir" / "sub", temp_ / "sub-away");
  make_link(vol() / "dir" / "sub", "../../outside");
  const auto entry = internal::open_entry(*checked);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().os_error, ELOOP);
}

TEST_F(PathShield, RootThatVanishedIsRefused) {
  std::filesystem::rename(vol(), temp_ / "moved");
  const std::string error = fmt::format("Cannot read '{}': No such file or directory (os error 2)", vol().native());
  EXPECT_EQ(session_->resolve_path(0, "/dir").error(), error);
  EXPECT_EQ(session_->list_dir(0, "/").error(), error);
  EXPECT_EQ(session_->stat(0, "/dir/file").error(), error);
}

}  // namespace
}  // namespace vandrel::app
