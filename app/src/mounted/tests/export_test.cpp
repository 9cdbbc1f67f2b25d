/*
 * Tests the mounted session's export and open-in-desktop operations against real host folders
 * built in temporary directories. The export cases cover a single file written through a
 * temporary, a folder tree with warnings for what is skipped, the root taking the volume's name,
 * and refusals for exporting into itself or under a bad label. They also cover a full destination.
 * The open cases use shell scripts that log their arguments, so the exact commands handed to the
 * desktop can be compared.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tree_builder.h"
#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/testing/digest.h"
#include "vandrel/testing/failure.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/scratch_mount.h"
#include "vandrel/testing/unprivileged.h"

namespace vandrel::app {
namespace {

namespace fs = std::filesystem;
using testing::make_file;
using testing::open_mounted;
using testing::make_link;
using testing::read_text;
using testing::tree_of;
using vandrel::testing::failure_of;
using vandrel::testing::TempDir;

// Hex SHA-256 of the text's bytes, in the same form as the report's digest.
std::string sha256_of(const std::string& text) {
  return vandrel::testing::sha256_hex(std::as_bytes(std::span(text.data(), text.size())));
}

TEST(MountedExport, FileGoesThroughAnExclusiveTemporaryAndReportsItsDigest) {
  TempDir temp;
  const fs::path volume = temp / "Vol";
  make_file(volume / "Docs" / "a.txt", "hello export");
  make_file(temp / "outside" / "secret", "secret");
  const auto session = open_mounted(volume);
  // The nested destination does not exist yet; the export creates it.
  const fs::path out = temp / "out" / "nested";

  // The last argument asks for a digest; with false, the second export below reports none.
  const auto report = session->export_path(0, "/Docs/a.txt", out, true);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->files_exported, 1u);
  EXPECT_EQ(report->dirs_created, 0u);
  // "hello export" is 12 bytes: 5 + 1 + 6.
  EXPECT_EQ(report->bytes_written, 12u);
  EXPECT_EQ(report->sha256, sha256_of("hello export"));
  EXPECT_EQ(report->destination, (out / "a.txt").string());
  EXPECT_TRUE(report->warnings.empty());
  EXPECT_EQ(read_text(out / "a.txt"), "hello export");
  // The exported file gets 0666 less the process umask. The lambda reads the umask by setting it
  // to 0 and restoring it at once.
  EXPECT_EQ(fs::status(out / "a.txt").permissions(), fs::perms(0666 & ~[] {
              const mode_t mask = ::umask(0);
              ::umask(mask);
              return mask;
            }()));

  // Over an existing file, with a link planted at the temporary's name: the
  // file is replaced, the link and what it points at stay as they were.
  make_file(volume / "Docs" / "a.txt", "second");
  // The planted link has the temporary's name, `a.txt.part`; the export must not write through it.
  make_link(out / "a.txt.part", (temp / "outside" / "secret").string());
  // The path without a leading slash resolves to the same entry.
  const auto again = session->export_path(0, "Docs/a.txt", out, false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->sha256, std::nullopt);
  EXPECT_EQ(read_text(out / "a.txt"), "second");
  EXPECT_EQ(read_text(temp / "outside" / "secret"), "secret");
  EXPECT_TRUE(fs::is_symlink(out / "a.txt.part"));
  EXPECT_EQ(fs::directory_iterator(out) == fs::directory_iterator(), false);
  // Exactly two entries remain, `a.txt` and the planted link, so the export left no temporary of
  // its own behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);

  // A target that is a link or a folder is never replaced or written through.
  make_link(out / "b.txt", (temp / "outside" / "secret").string());
  make_file(volume / "Docs" / "b.txt", "b");
  // The target `b.txt` is a link, so the export fails and neither the link nor its target changes.
  EXPECT_FALSE(session->export_path(0, "/Docs/b.txt", out, false));
  EXPECT_EQ(read_text(temp / "outside" / "secret"), "secret");
  EXPECT_TRUE(fs::is_symlink(out / "b.txt"));
}

TEST(MountedExport, FolderCopiesItsTreeAndWarnsOfEverythingLeftOut) {
  TempDir temp;
  const fs::path volume = temp / "Vol";
  make_file(volume / "Docs" / "a.txt", "a");
  // A 3 MiB file, 3 << 20 = 3145728 bytes.
  make_file(volume / "Docs" / "sub" / "b.bin", std::string(3 << 20, 'b'));
  make_file(volume / "Docs" / "sub" / "empty");
  fs::create_directories(volume / "Docs" / "hollow");
  make_link(volume / "Docs" / "to-a", "a.txt");
  make_link(volume / "Docs" / "to-outside", (temp / "outside").string());
  ASSERT_EQ(::mkfifo((volume / "Docs" / "pipe").c_str(), 0600), 0);
  fs::path deep = volume / "Docs" / "deep";
  // Forty nested folders, d0 to d39, below `deep`, so the copy must stop at the depth limit.
  for (int level = 0; level < 40; ++level) deep /= fmt::format("d{}", level);
  make_file(deep / "bottom.txt", "bottom");
  make_file(temp / "outside" / "secret", "secret");
  const auto session = open_mounted(volume);

  const auto report = session->export_path(0, "/Docs", temp / "out", true);
  ASSERT_TRUE(report) << report.error();
  // The three files are `a.txt`, `sub/b.bin` and the empty `sub/empty`; `bottom.txt` lies below
  // the limit.
  EXPECT_EQ(report->files_exported, 3u);
  EXPECT_EQ(report->dirs_created, 1u + 2u + 33u);  // Docs, sub and hollow, deep and d0 to d31
  EXPECT_EQ(report->symlinks_exported, 0u);
  // One byte from `a.txt` plus 3 MiB from `b.bin`; the empty file adds nothing.
  EXPECT_EQ(report->bytes_written, 1u + (3u << 20));
  EXPECT_EQ(report->sha256, std::nullopt);
  EXPECT_EQ(report->destination, (temp / "out" / "Docs").string());
  std::string deepest = "deep";
  // Builds "deep/d0/.../d31", the deepest folder copied; its one entry, d32, is named in a
  // warning.
  for (int level = 0; level <= 31; ++level) deepest += fmt::format("/d{}", level);
  std::vector<std::string> warnings = report->warnings;  // in the host's listing order
  // Sorted because the report keeps the host's listing order, which the test cannot fix.
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings,
            (std::vector<std::string>{deepest + ": lies deeper than 32 levels; its 1 entries were not copied",
                                      "pipe: neither a file nor a folder, not copied",
                                      "to-a: symbolic link, not copied", "to-outside: symbolic link, not copied"}))
      << fmt::format("{}", fmt::join(report->warnings, "\n"));

  // The copy is the source without what the warnings name.
  auto expected = tree_of(volume / "Docs");
  // The expected copy drops both links, the pipe and everything beneath the deepest copied folder.
  std::erase_if(expected, [&](const auto& entry) {
    return entry.first == "to-a" || entry.first == "to-outside" || entry.first == "pipe" ||
           entry.first.starts_with(deepest + "/");
  });
  EXPECT_EQ(tree_of(temp / "out" / "Docs"), expected);
  // The deepest copied folder exists but is empty.
  EXPECT_TRUE(fs::is_empty(temp / "out" / "Docs" / deepest));
}

TEST(MountedExport, RootTakesTheVolumesNameAndUnreadableFilesBecomeWarnings) {
  TempDir temp;
  const fs::path volume = temp / "Vol";
  make_file(volume / "one.txt", "1");
  make_file(volume / "locked.txt", "locked");
  make_file(volume / "two.txt", "2");
  // No permission bits, so an ordinary user cannot read the file.
  fs::permissions(volume / "locked.txt", fs::perms::none);
  const fs::path out = temp / "out";
  fs::create_directories(out);
  const auto session = open_mounted(volume);
  // Run as an ordinary user: root reads a file whatever its permission bits.
  const auto run = vandrel::testing::run_unprivileged(temp.path(), [&] {
    const auto report = session->export_path(0, "/", out, false);
    if (!report) return report.error();
    // Packs the counts, destination and warnings into one string, which carries the result out of
    // the unprivileged run.
    return fmt::format("{} {} {}|{}", report->files_exported, report->dirs_created, report->destination,
                       fmt::join(report->warnings, "|"));
  });
  ASSERT_TRUE(run) << run.error();
  // Two files and one folder, `Vol`, named after the volume; the unreadable file becomes a warning
  // with os error 13.
  EXPECT_EQ(*run, fmt::format("2 1 {}|locked.txt: Permission denied (os error 13)", (out / "Vol").string()));
  EXPECT_EQ(read_text(out / "Vol" / "two.txt"), "2");
  EXPECT_FALSE(fs::exists(out / "Vol" / "locked.txt"));
}

TEST(MountedExport, RefusesToExportIntoItselfAndSkipsALinkWithAWarning) {
  TempDir temp;
  const fs::path volume = temp / "Vol";
  make_file(volume / "Docs" / "a.txt", "a");
  make_link(temp / "alias", (volume / "Docs").string());
  const auto session = open_mounted(volume);
  // The destinations are the folder itself, a deeper path that does not exist yet, a path reached
  // through a link from outside the volume, and the volume root, where the copy would land on the
  // source. Each must be refused.
  for (const fs::path& into : {volume / "Docs", volume / "Docs" / "new" / "deeper", temp / "alias" / "x", volume})
    EXPECT_EQ(failure_of(session->export_path(0, "/Docs", into, false)), "Bir klasör kendi içine dışa aktarılamaz.")
        << into;
  // Exporting the root into one of its own folders is refused the same way.
  EXPECT_EQ(failure_of(session->export_path(0, "/", volume / "Docs", false)),
            "Bir klasör kendi içine dışa aktarılamaz.");
  EXPECT_EQ(tree_of(volume / "Docs").count("a.txt"), 1u);
  // No partial copy was left inside the source.
  EXPECT_FALSE(fs::exists(volume / "Docs" / "Docs"));

  // A link inside the volume, pointing at a file inside it.
  make_link(volume / "link", "Docs/a.txt");
  const auto report = session->export_path(0, "/link", temp / "out", false);
  ASSERT_TRUE(report) << report.error();
  // Exporting a link copies nothing. It yields a warning naming the path as given, and the
  // destination folder itself is reported.
  EXPECT_EQ(report->files_exported + report->dirs_created + report->bytes_written, 0u);
  EXPECT_EQ(report->destination, (temp / "out").string());
  EXPECT_EQ(report->warnings, std::vector<std::string>{"/link: symbolic link, not copied"});
  EXPECT_TRUE(fs::is_empty(temp / "out"));

  // A missing entry fails with the host's own text for os error 2.
  EXPECT_EQ(failure_of(session->export_path(0, "/missing", temp / "out", false)),
            "No such file or directory (os error 2)");
  // The session has one volume, so index 3 is out of range.
  EXPECT_EQ(failure_of(session->export_path(3, "/", temp / "out", false)), "Volume index 3 not found");
}

TEST(MountedExport, VolumeLabelThatIsNoPlainNameIsRefused) {
  TempDir temp;
  fs::create_directories(temp / "mnt");
  make_file(temp / "mnt" / "f", "f");
  // Builds a disk report by hand: one disk whose APFS partition is mounted on `temp/mnt` and
  // labelled "../escape".
  block::DiskDiscoveryReport disks;
  block::PhysicalDiskInfo disk;
  disk.identifier = "disk7";
  disk.device_path = "/dev/disk7";
  disk.model = "Crafted";
  disk.has_apfs = true;
  disk.partitions.push_back(block::PhysicalPartitionInfo{.identifier = "disk7s1",
                                                         .device_path = "/dev/disk7s1",
                                                         .name = "../escape",
                                                         .fs_type = "apfs",
                                                         .size_bytes = 1,
                                                         .mount_point = (temp / "mnt").string(),
                                                         .is_apfs = true,
                                                         .is_encrypted = false});
  disks.disks.push_back(disk);
  // The session is opened from the device path and takes its volumes from the report given here.
  const auto session = MountedApfsSession::try_open_for_path("/dev/disk7", &disks);
  ASSERT_TRUE(session) << session.error();
  fs::create_directories(temp / "out" / "sub");
  // The root export would take the volume label as its folder name; "../escape" is not a plain
  // name and is refused.
  EXPECT_EQ(failure_of((*session)->export_path(0, "/", temp / "out" / "sub", false)),
            "Geçersiz dışa aktarma adı: '../escape'");
  // Nothing was created at `out/escape`, where "sub/../escape" would have led.
  EXPECT_FALSE(fs::exists(temp / "out" / "escape"));
}

TEST(MountedExport, FullDestinationFailsWithoutLeavingATemporary) {
  // A 256 KiB tmpfs cannot hold the 1 MiB source.
  auto scratch = vandrel::testing::ScratchMount::create(256 * 1024);
  if (!scratch) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir temp;
  make_file(temp / "Vol" / "big.bin", std::string(1 << 20, 'x'));
  // An existing file at the target must survive the failed export.
  make_file(scratch->path() / "big.bin", "old");
  const auto session = open_mounted(temp / "Vol");
  EXPECT_EQ(failure_of(session->export_path(0, "/big.bin", scratch->path(), true)),
            "No space left on device (os error 28)");
  // Only the old file remains, still holding "old", so the temporary was removed after the
  // failure.
  EXPECT_EQ(tree_of(scratch->path()), (std::map<std::string, std::string>{{"big.bin", "file old"}}));
}

// A stand-in for the desktop's programs: a script at an absolute path that
// appends its name and arguments to a log and exits with the given status.
struct RecordingOpener {
  // `temp` is declared before `log` because `log` is built from it.
  TempDir temp;
  fs::path log = temp / "log";
  DesktopOpener opener;
  RecordingOpener(int open_status, int bus_status) {
    opener.open_program = script("open", open_status).string();
    opener.bus_program = script("bus", bus_status).string();
  }
  // The script appends its name, then each argument in brackets, then a newline to the log, and
  // exits with the given status.
  fs::path script(const std::string& name, int status) {
    const fs::path path = temp / name;
    make_file(path,
              fmt::format("#!/bin/sh\nprintf '{}' >> '{}'\nfor a in \"$@\"; do printf ' [%s]' \"$a\" >> '{}'; done\n"
                          "echo >> '{}'\nexit {}\n",
                          name, log.string(), log.string(), log.string(), status));
    // Owner read, write and execute, so the script can be run directly.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  [[nodiscard]] std::string calls() const { return read_text(log); }
};

TEST(MountedOpen, HandsTheCanonicalPathToTheDesktopOrNothingForAMissingEntry) {
  TempDir temp;
  const fs::path volume = temp / "Vol";
  make_file(volume / "Docs" / "a b.txt", "a");
  make_link(volume / "shortcut", "Docs/a b.txt");
  make_link(volume / "out", (temp / "elsewhere").string());
  make_file(temp / "elsewhere" / "x");
  const auto session = open_mounted(temp / "Vol");
  // The expected commands use the volume's canonical path.
  const std::string real = fs::canonical(volume).string();

  RecordingOpener ok(0, 0);
  ASSERT_TRUE(session->open_in_os(0, "/Docs/a b.txt", false, ok.opener));
  ASSERT_TRUE(session->open_in_os(0, "/shortcut", false, ok.opener));  // at the link's target
  ASSERT_TRUE(session->open_in_os(0, "/Docs/a b.txt", true, ok.opener));
  ASSERT_TRUE(session->open_in_os(0, "/", false, ok.opener));
  // A plain open hands over the file path; the link is opened at its target. Revealing the entry
  // calls the file manager's ShowItems over the session bus with a file URI, where the space
  // becomes %20. The root opens the volume folder.
  EXPECT_EQ(ok.calls(), fmt::format("open [{0}/Docs/a b.txt]\nopen [{0}/Docs/a b.txt]\n"
                                    "bus [call] [--session] [--dest] [org.freedesktop.FileManager1] [--object-path] "
                                    "[/org/freedesktop/FileManager1] [--method] "
                                    "[org.freedesktop.FileManager1.ShowItems] [['file://{1}/Docs/a%20b.txt']] ['']\n"
                                    "open [{0}]\n",
                                    real, real));

  // No file manager on the bus: the entry's folder is opened instead.
  RecordingOpener no_bus(0, 1);
  ASSERT_TRUE(session->open_in_os(0, "/Docs/a b.txt", true, no_bus.opener));
  EXPECT_TRUE(no_bus.calls().ends_with(fmt::format("open [{}/Docs]\n", real))) << no_bus.calls();

  // Nothing is started for a missing entry or a dangling link, and a link
  // that leads outside is refused.
  RecordingOpener none(0, 0);
  make_link(volume / "dangling", "nothing");
  EXPECT_EQ(failure_of(session->open_in_os(0, "/Docs/missing", false, none.opener)), "Öğe disk üzerinde bulunamadı.");
  EXPECT_EQ(failure_of(session->open_in_os(0, "/dangling", true, none.opener)), "Öğe disk üzerinde bulunamadı.");
  EXPECT_EQ(failure_of(session->open_in_os(0, "/out/x", false, none.opener)),
            "Güvenlik kalkanı: Sembolik bağ APFS birimi dışına yönleniyor.");
  // The log was never created, so no program was started for any of the three refusals.
  EXPECT_FALSE(fs::exists(none.log));

  RecordingOpener failing(3, 1);
  // The open program exits with 3, which is reported as a failed open command.
  EXPECT_EQ(failure_of(session->open_in_os(0, "/Docs", false, failing.opener)), "Sistem açma komutu başarısız oldu.");
  // Programs that do not exist fail to start, and the host's os error 2 text is passed on.
  DesktopOpener absent{.open_program = "/nonexistent/xdg-open", .bus_program = "/nonexistent/gdbus"};
  EXPECT_EQ(failure_of(session->open_in_os(0, "/Docs", true, absent)),
            "Sistemde açılamadı: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vandrel::app
