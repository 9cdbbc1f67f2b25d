/*
 * Tests the writing side of SafeOverlay. Every write normalises the many spellings of a path, or
 * refuses the root. A folder change stopped part-way leaves no trace. Links and pipes are carried
 * or counted. Names already shown in a folder are refused, and staged copies share one set of host
 * bytes. Leftovers from killed sessions and killed applies are swept. Helpers turn the summary or
 * an error into one comparable string (outcome), list a host tree, and sort expected changes the
 * way the summary orders them.
 */
#include <gtest/gtest.h>

#include "overlay_test_support.h"
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "vandrel/app/overlay/copy_names.h"
#include "vandrel/app/overlay/overlay_paths.h"
#include "vandrel/app/overlay/safe_overlay.h"
#include "vandrel/block/open_source.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/host/path_text.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The summary's changes as "path action", or the error as "error: ...".
template <class Result>
std::string outcome(const SafeOverlay& overlay, const Result& result) {
  // A failure becomes "error: " plus its message. A success renders the whole summary, not the
  // returned value, so expected strings include the changes staged during setup.
  if (!result) return "error: " + result.error();
  std::string out;
  for (const OverlayChange& change : overlay.summary().changes)
    out += fmt::format("{}{} {}", out.empty() ? "" : "; ", change.path, change.action);
  return out;
}

// Every path below `root` with "/" after folders, sorted.
std::vector<std::string> host_tree(const fs::path& root) {
  std::vector<std::string> out;
  // Folders get a trailing "/" so an empty folder differs from a file of the same name. Sorting
  // removes the iterator's unspecified order.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    out.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// Changes as the summary shows them: in byte order of their paths.
std::string changes_text(std::vector<std::pair<std::string, std::string>> changes) {
  // Sorting is by path only and stable, so {"/a/x","deleted"},{"/a/r","renamed"} renders as "/a/r
  // renamed; /a/x deleted".
  std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [path, action] : changes) out += fmt::format("{}{} {}", out.empty() ? "" : "; ", path, action);
  return out;
}

void write_host_file(const fs::path& path, std::string_view text) {
  // Parents are created first so nested test files can be written in one call. The stream is a
  // temporary, so it closes and flushes at the end of the statement.
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(OverlayPathSpellings, EveryWriteStagesTheNormalisedPathOrRefusesTheRoot) {
  TempDir host;
  write_host_file(host / "f.txt", "f");
  // Each spelling and the path the engine makes of it ("/" the root).
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {" /x.txt ", "/x.txt"},
      {"\\Documents\\y.txt", "/Documents/y.txt"},
      {"/a/./b/../c.txt", "/a/c.txt"},
      {"//a///c.txt", "/a/c.txt"},
      {"a/c.txt", "/a/c.txt"},
      {"\t/a/c.txt/\n", "/a/c.txt"},
      {"/..", "/"},
      {" / ", "/"},
      {"\\", "/"},
      {"/./", "/"},
      {"", "/"},
      {"/a/..", "/"},
  };
  // Wraps parent_apfs in a lambda that the expected-text lambdas can capture.
  const auto parent = [](const std::string& path) { return parent_apfs(path); };
  // Each write, what it stages for a path P and its refusal of the root.
  struct Write {
    // Label used in the SCOPED_TRACE.
    const char* name;
    // Runs the write on a path spelling and returns its outcome text.
    std::function<std::string(SafeOverlay&, const std::string&)> run;
    // Builds the expected outcome for the normalised path.
    std::function<std::string(const std::string&)> staged;
    // The expected outcome when the path is the root: an error for writes that refuse it, a staged
    // change for those that accept the root as a folder.
    std::string root;
  };
  const host::Buffer bytes = bytes_of("b");
  // For "rename" of "/a/c.txt" the expected text is "/a/c.txt deleted; /a/r renamed". "copy
  // destination" at the root expects "/s copy.txt added" because "/s.txt" is copied into its own
  // folder.
  const std::vector<Write> writes = {
      {"save", [&](SafeOverlay& o, const std::string& p) { return outcome(o, o.write_file(p, bytes, "modified")); },
       [](const std::string& p) { return p + " modified"; }, "error: Invalid overlay target path"},
      {"delete", [&](SafeOverlay& o, const std::string& p) { return outcome(o, o.delete_entry(p)); },
       [](const std::string& p) { return p + " deleted"; }, "error: Cannot delete volume root."},
      {"rename", [&](SafeOverlay& o, const std::string& p) { return outcome(o, o.rename_entry(p, "r", bytes, false)); },
       [&](const std::string& p) { return changes_text({{p, "deleted"}, {join_apfs(parent(p), "r"), "renamed"}}); },
       "error: Birim kökü yeniden adlandırılamaz."},
      {"move source",
       [&](SafeOverlay& o, const std::string& p) {
         return outcome(o, o.transfer_entry(p, "/to", "move", bytes, false));
       },
       [](const std::string& p) {
         return changes_text({{p, "deleted"}, {join_apfs("/to", vandrel::host::last_path_part(p)), "moved"}});
       },
       "error: Birim kökü taşınamaz veya kopyalanamaz."},
      {"duplicate source",
       [&](SafeOverlay& o, const std::string& p) {
         return outcome(o, o.transfer_entry(p, "/", "duplicate", bytes, false));
       },
       [&](const std::string& p) {
         // A duplicate stays in the source's folder under the first numbered copy name.
         return fmt::format("{} added", join_apfs(parent(p), numbered_copy_name(vandrel::host::last_path_part(p), 1)));
       },
       "error: Birim kökü taşınamaz veya kopyalanamaz."},
      {"copy destination",
       [&](SafeOverlay& o, const std::string& p) {
         return outcome(o, o.transfer_entry("/s.txt", p, "copy", bytes, false));
       },
       [](const std::string& p) { return join_apfs(p, "s.txt") + " added"; }, "/s copy.txt added"},
      {"folder parent", [&](SafeOverlay& o, const std::string& p) { return outcome(o, o.create_dir(p, "n")); },
       [](const std::string& p) { return join_apfs(p, "n") + " mkdir"; }, "/n mkdir"},
      {"import destination",
       [&](SafeOverlay& o, const std::string& p) { return outcome(o, o.import_host_path(p, host / "f.txt")); },
       [](const std::string& p) { return join_apfs(p, "f.txt") + " added"; }, "/f.txt added"},
  };
  TempDir temp;
  // Every write is tried with every spelling in its own new overlay, so no case sees another's
  // changes.
  for (const Write& write : writes) {
    for (const auto& [spelling, path] : spellings) {
      SCOPED_TRACE(fmt::format("{} of '{}'", write.name, spelling));
      auto overlay = make_overlay(temp);
      ASSERT_TRUE(overlay);
      // Spellings that normalise to "/", such as "/.." or "", are compared with the root outcome.
      EXPECT_EQ(write.run(*overlay, spelling), path == "/" ? write.root : write.staged(path));
      // Whatever the spelling, the staged copy lies at the normalised place.
      for (const auto& [key, file] : overlay->files()) {
        // Volume-backed entries have no staged host copy to check.
        if (file.volume_file) continue;
        // The key's leading "/" is dropped, so "\\Documents\\y.txt" must be staged at
        // staging_dir/Documents/y.txt.
        EXPECT_EQ(file.host_path, overlay->staging_dir() / key.substr(1));
      }
    }
  }
}

std::shared_ptr<core::ApfsContainer> open_container(const fs::path& image) {
  auto reader = block::open_source(image);
  if (!reader) return nullptr;
  auto container = core::ApfsContainer::open(*reader);
  return container ? *container : nullptr;
}

// A folder change that meets an obstacle part-way leaves the overlay exactly
// as it was: the summary, the tables and the staging folder.
TEST(OverlayAllOrNothing, FolderChangesMeetingAnObstacleLeaveEverythingAsBefore) {
  VANDREL_FIXTURE_OR_SKIP(image, "apfs/dfvfs-apfs.raw");
  const auto container = open_container(image);
  ASSERT_TRUE(container);
  auto volume = container->open_volume(0);
  ASSERT_TRUE(volume);
  // The subtree lets the copy, move, duplicate and rename cases carry the volume folder's
  // contents.
  const auto subtree = collect_volume_subtree(**volume, 0, "/a_directory");
  ASSERT_TRUE(subtree) << subtree.error();
  TempDir host;
  // The host folder holds the same two names as the staged files, so the import case meets the
  // same obstacle.
  write_host_file(host / "a_directory" / "aaa.txt", "host a");
  write_host_file(host / "a_directory" / "another_file", "host other");

  struct Case {
    const char* name;
    // The obstacle path is relative to the staging folder.
    std::string obstacle;  // a folder planted where a staged copy must go
    std::function<OverlayResult<std::string>(SafeOverlay&)> run;
  };
  const std::vector<Case> cases = {
      {"copy", "New/a_directory/another_file",
       [&](SafeOverlay& o) {
         return o.transfer_entry("/a_directory", "/New", "copy", ContentWriter{}, true, &*subtree);
       }},
      {"move", "New/a_directory/another_file",
       [&](SafeOverlay& o) {
         return o.transfer_entry("/a_directory", "/New", "move", ContentWriter{}, true, &*subtree);
       }},
      {"duplicate", "a_directory copy/another_file",
       [&](SafeOverlay& o) {
         return o.transfer_entry("/a_directory", "/", "duplicate", ContentWriter{}, true, &*subtree);
       }},
      {"rename", "renamed/another_file",
       [&](SafeOverlay& o) { return o.rename_entry("/a_directory", "renamed", ContentWriter{}, true, &*subtree); }},
      {"import", "New/a_directory/another_file",
       [&](SafeOverlay& o) -> OverlayResult<std::string> {
         // VANDREL_TRY returns the import's error; on success a fixed string fills the shared
         // result type.
         VANDREL_TRY(o.import_host_path("/New", host / "a_directory"));
         return std::string("imported");
       }},
  };
  TempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto overlay = make_overlay(temp);
    ASSERT_TRUE(overlay);
    // Staged entries of the folder: one that sorts before the obstacle is
    // carried first, then the one the obstacle stops.
    ASSERT_TRUE(overlay->write_file("/a_directory/aaa.txt", bytes_of("staged a"), "added"));
    // "aaa.txt" sorts before "another_file", so it is carried before the obstacle stops the
    // change, and rolling back has real work to undo.
    ASSERT_TRUE(overlay->write_file("/a_directory/another_file", bytes_of("staged other"), "modified"));
    ASSERT_TRUE(overlay->create_dir("/a_directory", "made"));
    // The "blocker" inside makes the planted folder non-empty, so nothing can be put in its place.
    fs::create_directories(overlay->staging_dir() / c.obstacle / "blocker");
    // Summary, tables, change count and staging tree are recorded so that every part of the state
    // can be compared after the failure.
    const OverlaySummary summary_before = overlay->summary();
    const auto tables_before = std::make_tuple(overlay->deleted(), overlay->created_dirs(), overlay->files().size());
    const std::uint64_t count_before = overlay->summary().change_count;
    const auto tree_before = host_tree(overlay->staging_dir());

    // Each run must fail and leave summary, tables and staging tree equal to the snapshot.
    EXPECT_FALSE(c.run(*overlay));
    EXPECT_EQ(overlay->summary(), summary_before);
    EXPECT_EQ(std::make_tuple(overlay->deleted(), overlay->created_dirs(), overlay->files().size()), tables_before);
    EXPECT_EQ(host_tree(overlay->staging_dir()), tree_before);
    // The staged bytes of the blocked file are still those written in setup.
    EXPECT_EQ(testing::read_file(*overlay->staged_file_path("/a_directory/another_file")), bytes_of("staged other"));

    // With the obstacle gone the same change stages everything.
    fs::remove_all(overlay->staging_dir() / c.obstacle);
    const auto done = c.run(*overlay);
    ASSERT_TRUE(done) << done.error();
    EXPECT_GT(overlay->summary().change_count, count_before);
  }
}

// A folder copied from a volume carries its links as links (never followed)
// and counts its special entries; a host folder imported counts them too.
TEST(OverlaySpecialEntries, LinksStayLinksAndPipesAreCounted) {
  TempDir temp;
  const fs::path description = temp / "links.json";
  // Describes a volume with a file, a relative link, an absolute link, a pipe and a nested
  // relative link. The fixture tool writes it into an image.
  std::ofstream(description) << R"({"seed":1,"volumes":[{"name":"V","entries":[
      {"path":"/folder","kind":"directory"},
      {"path":"/folder/file.txt","kind":"file","text":"content"},
      {"path":"/folder/link","kind":"symlink","target":"file.txt"},
      {"path":"/folder/outside","kind":"symlink","target":"/etc/passwd"},
      {"path":"/folder/pipe","kind":"fifo"},
      {"path":"/folder/sub","kind":"directory"},
      {"path":"/folder/sub/up","kind":"symlink","target":"../file.txt"}]}]})";
  const fs::path image = temp / "links.img";
  ASSERT_EQ(testing::run_command({APFS_FIXTURE_PATH, "write", description.string(), image.string()}).exit_code, 0);
  const auto container = open_container(image);
  ASSERT_TRUE(container);
  auto volume = container->open_volume(0);
  ASSERT_TRUE(volume);
  const auto subtree = collect_volume_subtree(**volume, 0, "/folder");
  ASSERT_TRUE(subtree) << subtree.error();
  // The single skipped entry is the pipe.
  EXPECT_EQ(subtree->skipped, 1u);

  auto overlay = make_overlay(temp);
  const auto copied = overlay->transfer_entry("/folder", "/New", "copy", ContentWriter{}, true, &*subtree);
  ASSERT_TRUE(copied) << copied.error();
  std::vector<std::string> listed;
  for (const core::FileEntry& entry : overlay->merge_dir_entries("/New/folder", {}))
    listed.push_back(fmt::format("{} {} {}", entry.name, entry.permissions, entry.symlink_target.value_or("-")));
  // The folder comes first. Links keep their targets, including the absolute one, and the pipe is
  // not listed.
  EXPECT_EQ(listed, (std::vector<std::string>{"sub drwxr-xr-x -", "file.txt -rw-r--r-- -", "link lrwxr-xr-x file.txt",
                                              "outside lrwxr-xr-x /etc/passwd"}));
  // Renamed and copied again, a staged link is still the same link.
  ASSERT_TRUE(overlay->rename_entry("/New/folder/link", "link2", std::nullopt, false));
  // Copying "sub" to the root carries its "up" link unchanged.
  ASSERT_TRUE(overlay->transfer_entry("/New/folder/sub", "/", "copy", ContentWriter{}, false));
  // A staged link has no staged host file path.
  EXPECT_FALSE(overlay->staged_file_path("/New/folder/link2"));

  TempDir out;
  const auto count = overlay->apply_to_host_dir(out / "dest", container_file_reader(container));
  ASSERT_TRUE(count) << count.error();
  const fs::path folder = out / "dest" / "New" / "folder";
  // Links are written as links with their stored targets. "../file.txt" is kept verbatim even in
  // the copy at the root.
  EXPECT_EQ(fs::read_symlink(folder / "link2"), "file.txt");
  EXPECT_EQ(fs::read_symlink(folder / "outside"), "/etc/passwd");
  EXPECT_EQ(fs::read_symlink(folder / "sub" / "up"), "../file.txt");
  EXPECT_EQ(fs::read_symlink(out / "dest" / "sub" / "up"), "../file.txt");
  EXPECT_EQ(testing::read_file(folder / "file.txt"), bytes_of("content"));
  // The pipe is not written, and the old link name is gone after the rename.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "pipe")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link")));

  // A host folder: links are followed (the user picked what they show), a
  // pipe is counted and left out.
  TempDir host;
  write_host_file(host / "in" / "a.txt", "a");
  fs::create_symlink("a.txt", host / "in" / "alias");
  ASSERT_EQ(::mkfifo((host / "in" / "pipe").c_str(), 0600), 0);
  // Importing is two-step: prepare_import scans the host folder and reports skips, then
  // commit_import stages the batch.
  auto batch = overlay->prepare_import("/", host / "in");
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(batch->skipped(), 1u);
  const auto imported = overlay->commit_import(std::move(*batch));
  ASSERT_TRUE(imported) << imported.error();
  // Two staged entries: a.txt and alias; the pipe is left out.
  EXPECT_EQ(*imported, 2u);
  // The alias holds a.txt's bytes, so the host link was followed.
  EXPECT_EQ(testing::read_file(*overlay->staged_file_path("/in/alias")), bytes_of("a"));
  EXPECT_FALSE(overlay->files().contains("/in/pipe"));
}

TEST(OverlayNameTaken, RenameOrMoveNeverHidesAnEntryTheFolderShows) {
  // Builds the refusal text for a name that is already taken.
  const auto taken = [](std::string_view name) { return fmt::format("error: '{}' adında bir öğe zaten var.", name); };
  const host::Buffer bytes = bytes_of("v");
  struct Case {
    const char* name;
    std::function<std::string(SafeOverlay&)> run;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"rename onto a staged file",
       [&](SafeOverlay& o) { return outcome(o, o.rename_entry("/a.txt", "b.txt", std::nullopt, false)); },
       taken("b.txt")},
      {"rename a volume file onto a staged file",
       [&](SafeOverlay& o) { return outcome(o, o.rename_entry("/v.txt", "b.txt", bytes, false)); }, taken("b.txt")},
      {"rename onto a volume file",
       [&](SafeOverlay& o) {
         // The final true goes with cases whose target or source is a volume entry.
         return outcome(o, o.rename_entry("/a.txt", "w.txt", std::nullopt, false, nullptr, true));
       },
       taken("w.txt")},
      {"rename onto a staged folder",
       [&](SafeOverlay& o) { return outcome(o, o.rename_entry("/a.txt", "dir", std::nullopt, false)); }, taken("dir")},
      {"rename onto a volume file deleted here",
       [&](SafeOverlay& o) {
         // The target's volume file was deleted here, so the name is free; the rename replaces the
         // "/gone.txt deleted" change with "renamed".
         return outcome(o, o.rename_entry("/a.txt", "gone.txt", std::nullopt, false, nullptr, true));
       },
       "/a.txt deleted; /b.txt added; /dir mkdir; /dir/b.txt added; /gone.txt renamed"},
      {"rename changing letter case only",
       [&](SafeOverlay& o) { return outcome(o, o.rename_entry("/v.txt", "V.txt", bytes, false, nullptr, true)); },
       "/V.txt renamed; /a.txt added; /b.txt added; /dir mkdir; /dir/b.txt added; /gone.txt deleted; /v.txt deleted"},
      {"move onto a staged file",
       [&](SafeOverlay& o) { return outcome(o, o.transfer_entry("/b.txt", "/dir", "move", std::nullopt, false)); },
       taken("b.txt")},
      {"move onto a volume file",
       [&](SafeOverlay& o) {
         return outcome(o, o.transfer_entry("/v.txt", "/d", "move", bytes, false, nullptr, true));
       },
       taken("v.txt")},
      {"copy onto a volume file takes a copy name",
       [&](SafeOverlay& o) {
         // Unlike move, copy onto a taken name picks "v copy.txt" instead of failing.
         return outcome(o, o.transfer_entry("/v.txt", "/d", "copy", bytes, false, nullptr, true));
       },
       "/a.txt added; /b.txt added; /d/v copy.txt added; /dir mkdir; /dir/b.txt added; /gone.txt deleted"},
  };
  TempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto overlay = make_overlay(temp);
    ASSERT_TRUE(overlay);
    // Every case starts from this state: a.txt, b.txt, dir with dir/b.txt, and gone.txt deleted.
    ASSERT_TRUE(overlay->write_file("/a.txt", bytes_of("a"), "added"));
    ASSERT_TRUE(overlay->write_file("/b.txt", bytes_of("b"), "added"));
    ASSERT_TRUE(overlay->create_dir("/", "dir"));
    ASSERT_TRUE(overlay->write_file("/dir/b.txt", bytes_of("db"), "added"));
    ASSERT_TRUE(overlay->delete_entry("/gone.txt"));
    EXPECT_EQ(c.run(*overlay), c.expected);
    // A refusal leaves only the setup's deletion and both staged files with their bytes.
    if (c.expected.starts_with("error: ")) {
      // Nothing hidden, nothing moved.
      EXPECT_EQ(overlay->deleted().size(), 1u);
      EXPECT_EQ(testing::read_file(*overlay->staged_file_path("/a.txt")), bytes_of("a"));
      EXPECT_EQ(testing::read_file(*overlay->staged_file_path("/b.txt")), bytes_of("b"));
    }
  }
}

TEST(OverlayNameTaken, FailedRenameOfAStagedFileKeepsItStaged) {
  TempDir temp;
  auto overlay = make_overlay(temp);
  ASSERT_TRUE(overlay->write_file("/a.txt", bytes_of("a"), "added"));
  // The host cannot put the file where a folder with content stands.
  fs::create_directories(overlay->staging_dir() / "c.txt" / "blocker");
  EXPECT_FALSE(overlay->rename_entry("/a.txt", "c.txt", std::nullopt, false));
  // The failed rename leaves the source staged, not deleted, and stages nothing at the target.
  EXPECT_EQ(testing::read_file(*overlay->staged_file_path("/a.txt")), bytes_of("a"));
  EXPECT_FALSE(overlay->is_deleted("/a.txt"));
  EXPECT_FALSE(overlay->files().contains("/c.txt"));
}

// Staged copies share their bytes instead of being copied, so the time a
// change takes does not grow with the file: a copy is a second name of the
// same host file, a rename moves it, bytes read ahead are given a name.
TEST(OverlaySizeFree, CopiesAndRenamesNameTheSameBytes) {
  TempDir temp;
  auto overlay = make_overlay(temp);
  ASSERT_TRUE(overlay->write_file("/a.txt", bytes_of("staged"), "added"));
  const auto inode = [&](const std::string& path) {
    struct stat status{};
    // Compares host inodes to show that staged paths name the same bytes.
    EXPECT_EQ(::stat(overlay->staged_file_path(path)->c_str(), &status), 0) << path;
    return status.st_ino;
  };
  const ino_t original = inode("/a.txt");
  // A copy gets the same inode as its source.
  ASSERT_TRUE(overlay->transfer_entry("/a.txt", "/d", "copy", std::nullopt, false));
  EXPECT_EQ(inode("/d/a.txt"), original);
  ASSERT_TRUE(overlay->rename_entry("/d/a.txt", "b.txt", std::nullopt, false));
  // A rename keeps the inode.
  EXPECT_EQ(inode("/d/b.txt"), original);
  // Saving over one of them gives it bytes of its own; the other keeps its.
  ASSERT_TRUE(overlay->write_file("/a.txt", bytes_of("new"), "modified"));
  // Saving over "/a.txt" does not touch the bytes shared with "/d/b.txt", which keeps "staged" and
  // mode 0600.
  EXPECT_EQ(testing::read_file(*overlay->staged_file_path("/d/b.txt")), bytes_of("staged"));
  EXPECT_EQ(mode_of(*overlay->staged_file_path("/d/b.txt")), 0600u);

  // read_ahead hands the callback a descriptor to fill. A short write becomes an error, so "ahead"
  // must be written in full, all 5 bytes.
  const auto ahead = overlay->read_ahead([](int fd) -> std::expected<void, std::string> {
    return ::write(fd, "ahead", 5) == 5 ? std::expected<void, std::string>() : std::unexpected(std::string("short"));
  });
  ASSERT_TRUE(ahead);
  // The read-ahead result is used as the content for both a rename and a copy; they end up on one
  // inode.
  ASSERT_TRUE(overlay->rename_entry("/v.txt", "w.txt", *ahead, false));
  ASSERT_TRUE(overlay->transfer_entry("/v2.txt", "/e", "copy", *ahead, false));
  EXPECT_EQ(inode("/w.txt"), inode("/e/v2.txt"));
  EXPECT_EQ(testing::read_file(*overlay->staged_file_path("/w.txt")), bytes_of("ahead"));
  EXPECT_EQ(mode_of(*overlay->staged_file_path("/w.txt")), 0600u);
}

// A process that ends without removing its staging folder (kill -9) leaves
// it to the next overlay made below the same base, which sweeps it; a living
// overlay's folder is never swept.
TEST(OverlayLeftovers, KilledSessionsFolderIsSweptAtTheNextStart) {
  TempDir temp;
  auto living = make_overlay(temp, "living");
  ASSERT_TRUE(living);
  ASSERT_TRUE(living->write_file("/kept.txt", bytes_of("k"), "added"));

  // The pipe lets the parent wait until the child's overlay and staged file exist before counting
  // folders.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child creates its overlay, stages a file, reports '1' or '0', and pauses until it is
  // killed.
  if (child == 0) {
    ::close(ready[0]);
    auto killed = SafeOverlay::create_in(temp.path(), "killed");
    if (killed) (void)(*killed)->write_file("/big/file.bin", bytes_of("staged by the killed run"), "added");
    const char byte = killed ? '1' : '0';
    (void)::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, '1');
  // Every overlay made below temp stages in a folder inside this base.
  const fs::path base = living->staging_dir().parent_path();
  const auto folders = [&] {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(base)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  // The living and killed overlays each hold one folder.
  ASSERT_EQ(folders().size(), 2u);
  // SIGKILL ends the child without running any destructor, so its staging folder stays behind;
  // waitpid reaps it.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  auto next = make_overlay(temp, "next");
  ASSERT_TRUE(next);
  const std::vector<std::string> left = {living->staging_dir().filename().string(),
                                         next->staging_dir().filename().string()};
  // After the next overlay starts, only its own folder and the living one's remain, compared in
  // sorted order.
  EXPECT_EQ(folders(), (std::vector<std::string>{std::min(left[0], left[1]), std::max(left[0], left[1])}));
  // The living overlay's staged file is still readable after the sweep.
  EXPECT_EQ(testing::read_file(*living->staged_file_path("/kept.txt")), bytes_of("k"));
}

// An apply sweeps the temporaries that a killed apply left in a folder it
// writes to again: only names of its own form, and none that a running write
// still holds.
TEST(OverlayLeftovers, ApplySweepsItsOwnDeadTemporariesOnly) {
  TempDir temp;
  auto overlay = make_overlay(temp);
  ASSERT_TRUE(overlay->write_file("/docs/a.txt", bytes_of("a"), "added"));
  TempDir out;
  const fs::path docs = out / "docs";
  // Each kept name differs from the swept form in one way: no ".vandrel-" prefix, a ".tmp" ending,
  // too few hex digits, uppercase hex, or non-hex characters.
  const std::vector<std::string> kept = {"a.txt.part", ".vandrel-0123456789abcdef.tmp", ".vandrel-0123.part",
                                         ".vandrel-0123456789ABCDEF.part", ".vandrel-live00000000000.part"};
  for (const std::string& name : kept) write_host_file(docs / name, "user");
  // Matches the form the apply sweeps: ".vandrel-", 16 lowercase hex digits, ".part".
  write_host_file(docs / ".vandrel-0123456789abcdef.part", "dead");
  // The apply never writes to this folder, so this file must stay.
  write_host_file(out / "elsewhere" / ".vandrel-fedcba9876543210.part", "not written to");
  // A temporary whose write is still running holds its lock.
  const fs::path live = docs / ".vandrel-00000000000000aa.part";
  write_host_file(live, "live");
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The exclusive lock stands for a write still in progress; the apply must leave this file.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const auto count = overlay->apply_to_host_dir(out.path());
  ::close(held);
  ASSERT_TRUE(count) << count.error();
  // Only the dead temporary in the written folder is removed; the locked one, the one elsewhere
  // and every kept name stay.
  EXPECT_FALSE(fs::exists(docs / ".vandrel-0123456789abcdef.part"));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(out / "elsewhere" / ".vandrel-fedcba9876543210.part"));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(docs / name)) << name;
  EXPECT_EQ(testing::read_file(docs / "a.txt"), bytes_of("a"));
}

}  // namespace
}  // namespace vandrel::app
