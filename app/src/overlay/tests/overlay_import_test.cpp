/*
 * Tests SafeOverlay's import and failure paths against real temporary folders. The first test
 * checks that importing a host tree stages folders and files, stages a linked file with its
 * target's bytes, and does not loop through links to itself or to an ancestor. It also checks that
 * sockets are ignored, no temporaries are left behind, and bad sources are refused with exact
 * messages. Other tests check that prepare_import records nothing until commit_import, that a
 * failed rename or exhausted copy names leave staged files untouched, and that a 1 GiB sparse file
 * imports with bounded memory growth.
 */
#include <gtest/gtest.h>

#include "overlay_test_support.h"
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "vandrel/app/overlay/safe_overlay.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Flattens the overlay's state into sorted strings, folders with a trailing slash and files as
// key=action, so one comparison checks the whole set in any table order.
std::vector<std::string> keys(const SafeOverlay& overlay) {
  std::vector<std::string> out;
  for (const auto& dir : overlay.created_dirs()) out.push_back(dir + "/");
  for (const auto& [key, file] : overlay.files()) out.push_back(key + "=" + file.action);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OverlayImport, StagesFoldersFilesAndFollowsLinksWithoutLooping) {
  TempDir temp;
  TempDir source;
  const fs::path top = source / "top";
  fs::create_directories(top / "empty");
  fs::create_directories(top / "sub");
  testing::write_file(top / "one.txt", bytes_of("1"));
  testing::write_file(top / "sub" / "two.txt", bytes_of("22"));
  fs::create_directory_symlink(".", top / "self");         // a link to itself
  fs::create_directory_symlink("..", top / "sub" / "up");  // and to an ancestor
  fs::create_symlink("one.txt", top / "linked.txt");       // a linked file is staged with its target's bytes
  const fs::path sock = top / "sock";
  // A bound Unix socket gives a source entry that is not a file, a folder or a link.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy stops one byte short, leaving the zeroed address's last byte as the terminator.
  std::strncpy(address.sun_path, sock.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto overlay = make_overlay(temp);
  // The folder is deleted before the import over it, and the check below expects no deletion to
  // remain afterwards.
  ASSERT_TRUE(overlay->delete_entry("/dest/top"));
  const auto count = overlay->import_host_path("/dest", top);
  ASSERT_TRUE(count) << count.error();
  // The count of 3 covers one.txt, linked.txt and sub/two.txt; folders are not counted.
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(keys(*overlay),
            (std::vector<std::string>{"/dest/top/", "/dest/top/empty/", "/dest/top/linked.txt=added",
                                      "/dest/top/one.txt=added", "/dest/top/sub/", "/dest/top/sub/two.txt=added"}));
  EXPECT_TRUE(overlay->deleted().empty());
  EXPECT_EQ(testing::read_file(*overlay->staged_file_path("/dest/top/linked.txt")), bytes_of("1"));
  // No temporaries of the import are left in the staging folder.
  for (const auto& entry : fs::directory_iterator(overlay->staging_dir())) EXPECT_EQ(entry.path().filename(), "dest");

  // A socket alone stages nothing, but it is not an error.
  const auto socket_only = overlay->import_host_path("/", sock);
  ASSERT_TRUE(socket_only);
  EXPECT_EQ(*socket_only, 0u);
  ::close(fd);

  struct Case {
    fs::path path;
    std::string error;
  };
  // A missing path fails with the OS error text, and the root is refused with its own message.
  const Case cases[] = {
      {source / "missing", "No such file or directory (os error 2)"},
      {"/", "Invalid source filename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto refused = overlay->import_host_path("/", c.path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST(OverlayImport, PreparedOutsideTheTablesAndCommittedLater) {
  TempDir temp;
  TempDir source;
  testing::write_file(source / "a.txt", bytes_of("abc"));
  auto overlay = make_overlay(temp);
  auto batch = overlay->prepare_import("/in", source / "a.txt");
  ASSERT_TRUE(batch) << batch.error();
  // prepare_import stages the content, but only commit_import records the entry.
  EXPECT_TRUE(overlay->files().empty());  // nothing recorded before the commit
  const auto count = overlay->commit_import(std::move(*batch));
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(testing::read_file(*overlay->staged_file_path("/in/a.txt")), bytes_of("abc"));
}

TEST(OverlayFaults, FailedRenameKeepsTheStagedFileAndCopyNamesRunOut) {
  TempDir temp;
  auto overlay = make_overlay(temp);
  ASSERT_TRUE(overlay->write_file("/a.txt", bytes_of("a"), "added"));
  ASSERT_TRUE(overlay->create_dir("/", "b.txt"));
  ASSERT_TRUE(overlay->write_file("/b.txt/inside", bytes_of("i"), "added"));
  // The host cannot put the file where a folder with content stands.
  const auto refused = overlay->rename_entry("/a.txt", "b.txt", std::nullopt, false);
  ASSERT_FALSE(refused);
  // After the failed rename, the file is still staged under its old name and is not marked
  // deleted.
  EXPECT_EQ(overlay->staged_file_path("/a.txt"), overlay->staging_dir() / "a.txt");
  EXPECT_EQ(testing::read_file(overlay->staging_dir() / "a.txt"), bytes_of("a"));
  EXPECT_FALSE(overlay->is_deleted("/a.txt"));

  // Every copy name taken: the copy fails instead of replacing a staged file.
  ASSERT_TRUE(overlay->write_file("/d/r.txt", bytes_of("target"), "added"));
  ASSERT_TRUE(overlay->write_file("/d/r copy.txt", bytes_of("c1"), "added"));
  // With "r copy.txt" and "r copy 2.txt" through "r copy 999.txt" all taken, the copy below
  // reports that no name is free.
  for (int n = 2; n <= 999; ++n)
    ASSERT_TRUE(overlay->write_file(fmt::format("/d/r copy {}.txt", n), bytes_of("cn"), "added"));
  const auto exhausted = overlay->transfer_entry("/r.txt", "/d", "copy", bytes_of("new"), false);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error(), "No free copy name is left for 'r.txt' in /d");
  // The existing target keeps its original bytes.
  EXPECT_EQ(testing::read_file(*overlay->staged_file_path("/d/r.txt")), bytes_of("target"));

  // A deleted created folder leaves no host folder, so a file can take its name.
  ASSERT_TRUE(overlay->create_dir("/", "f"));
  ASSERT_TRUE(overlay->delete_entry("/f"));
  EXPECT_FALSE(fs::exists(overlay->staging_dir() / "f"));
  ASSERT_TRUE(overlay->write_file("/f", bytes_of("file"), "modified"));
}

}  // namespace
}  // namespace vandrel::app

#include <fcntl.h>
#include <sys/resource.h>

namespace vandrel::app {
namespace {

// ru_maxrss is a high-water mark, so a later reading exceeds an earlier one only if the process's
// peak rose in between.
long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(OverlayImport, LargeFileStreamsWithFlatMemory) {
  TempDir temp;
  TempDir source;
  const fs::path big = source / "big.bin";
  // 1 << 30 bytes is 1 GiB; only the head and tail are written, so the file is mostly a hole.
  constexpr off_t kSize = off_t{1} << 30;
  {
    // Patterned head and tail around a hole, so a misplaced copy shows.
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string head = "head of the big file", tail = "tail of the big file";
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), kSize - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  auto overlay = make_overlay(temp);
  const long before = peak_rss_kib();
  const auto count = overlay->import_host_path("/", big);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 1u);
  // The 64 * 1024 KiB limit allows 64 MiB of growth, far below the 1 GiB that holding the file
  // would need.
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "the import held the file in memory";
  const auto staged = overlay->staged_file_path("/big.bin");
  ASSERT_TRUE(staged);
  EXPECT_EQ(fs::file_size(*staged), static_cast<std::uintmax_t>(kSize));
  const int fd = ::open(staged->c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char piece[20] = {};
  // Reads the last 20 bytes, the exact length of the tail string, to check the end landed at the
  // right offset.
  ASSERT_EQ(::pread(fd, piece, sizeof piece, kSize - 20), 20);
  EXPECT_EQ(std::string(piece, 20), "tail of the big file");
  ::close(fd);
}

}  // namespace
}  // namespace vandrel::app
