/*
 * Checks the mounted session's name search and space analysis against find and du run on the same
 * host tree. The MountedWalks fixture lays out a volume folder, opens it as a session, and
 * search_paths turns a search on volume 0 into a list of paths. The tests pin down which names
 * match, the order and depth of the walk, how limits and start paths behave, that links are listed
 * but not entered, and how totals, top lists and extension counts are built.
 */
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tree_builder.h"
#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

using testing::make_file;
using testing::make_link;
using vandrel::testing::run_command;
using vandrel::testing::TempDir;

// Keeps only lines that end in '\n': "a\nb\n" gives {"a", "b"}, "a\nb" gives {"a"}, and "" gives
// nothing. Every find -printf format here ends in "\n", so no result line is lost.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

// A tree with names of every case, extensions, links, a deep chain and sizes.
class MountedWalks : public ::testing::Test {
 protected:
  // Each name tests one rule: photo.jpg, PHOTO.JPG and the dotless "jpg" test case folding and
  // extensions, archive.tar.gz two dots, .profile a leading dot, "ends." a trailing one. "docs"
  // links to its sibling src, while "outside" links to "..", which resolves to temp_ and so leaves
  // the volume. Each size equals its repeated-character count.
  void SetUp() override {
    make_file(vol() / "README.md", std::string(10, 'r'));
    make_file(vol() / "src" / "Thread.swift", std::string(300, 't'));
    make_file(vol() / "src" / "Readers" / "a.txt", std::string(50, 'a'));
    make_file(vol() / "src" / "Readers" / "apple.JPG", std::string(2000, 'j'));
    make_file(vol() / "photos" / "photo.jpg", std::string(1000, 'p'));
    make_file(vol() / "photos" / "PHOTO.JPG", std::string(700, 'P'));
    make_file(vol() / "photos" / "photo.jpeg", std::string(5, 'q'));
    make_file(vol() / "photos" / "jpg", "");
    make_file(vol() / "archive.tar.gz", std::string(123, 'g'));
    make_file(vol() / ".profile", "x");
    make_file(vol() / "ends.", "xy");
    make_link(vol() / "docs", "src");
    make_link(vol() / "outside", "..");
    std::filesystem::path deep = vol() / "deep";
    // deep is at depth 1, so d0 is at depth 2, d29 at 31 and bottom.txt at 32, past the 25-level
    // cutoff.
    for (int i = 0; i < 30; ++i) deep /= fmt::format("d{}", i);
    make_file(deep / "bottom.txt", "b");
    session_ = testing::open_mounted(vol());
    ASSERT_NE(session_, nullptr);
  }

  [[nodiscard]] std::filesystem::path vol() const { return temp_ / "vol"; }

  // On an error this records a nonfatal failure and returns an empty list, so a caller comparing
  // paths fails too.
  std::vector<std::string> search_paths(const std::string& text, bool regex = false,
                                        std::optional<std::string> extension = std::nullopt, std::size_t limit = 500,
                                        const std::string& start = "/") {
    core::SearchQuery query{.query = text, .use_regex = regex, .extension = std::move(extension), .limit = limit};
    const auto found = session_->search(0, start, query);
    EXPECT_TRUE(found) << found.error();
    std::vector<std::string> paths;
    if (found)
      for (const core::FileEntry& entry : *found) paths.push_back(entry.path);
    return paths;
  }

  TempDir temp_;
  std::shared_ptr<const MountedApfsSession> session_;
};

// -iname matches the last component case-insensitively, -mindepth 1 drops the root, and "/%P"
// prints each path in the session's form. find does not follow links by default, so "docs" is
// listed but nothing under it. Both lists are sorted because the walks need not agree on order.
TEST_F(MountedWalks, SearchAgreesWithFind) {
  for (const std::string text : {"read", "photo", "d1", ".", "JPG"}) {
    SCOPED_TRACE(text);
    const auto found = run_command(
        {"find", vol().native(), "-mindepth", "1", "-maxdepth", "25", "-iname", "*" + text + "*", "-printf", "/%P\n"});
    ASSERT_EQ(found.exit_code, 0);
    std::vector<std::string> want = lines_of(found.out);
    std::vector<std::string> got = search_paths(text);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

TEST_F(MountedWalks, SearchTestsNamesInPreOrder) {
  // A folder comes before its contents; links are results but never entered.
  const auto read = search_paths("read");
  // "read" matches README.md, Readers and Thread.swift, case folded and anywhere in the name.
  EXPECT_EQ(std::set<std::string>(read.begin(), read.end()),
            (std::set<std::string>{"/README.md", "/src/Readers", "/src/Thread.swift"}));
  const auto docs = search_paths("docs");
  EXPECT_EQ(docs, std::vector<std::string>{"/docs"});
  const auto everything = search_paths("");
  // An empty query matches everything; an earlier path is never below a later one, so each folder
  // comes before its contents.
  for (std::size_t i = 0; i < everything.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(everything[j].starts_with(everything[i] + "/")) << everything[i];
  EXPECT_EQ(std::count_if(everything.begin(), everything.end(),
                          [](const std::string& path) { return path.starts_with("/docs/"); }),
            0);
  // 25 levels below the start at most: d0 .. d24, never d25 or the bottom file.
  EXPECT_TRUE(std::find(everything.begin(), everything.end(),
                        "/deep/d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/"
                        "d13/d14/d15/d16/d17/d18/d19/d20/d21/d22/d23") != everything.end());
  // d23 sits at depth 25, so d24 is the first name past the cutoff and must appear in no path.
  for (const std::string& path : everything) EXPECT_EQ(path.find("d24"), std::string::npos) << path;

  struct Case {
    const char* name;
    std::string query;
    bool regex;
    std::optional<std::string> extension;
    std::set<std::string> paths;
  };
  // "^a" is anchored at the start of the name, not the path. ".JPG" matches the last dot
  // case-insensitively, missing photo.jpeg and the dotless "jpg"; "..jpeg" still finds photo.jpeg,
  // and an empty extension matches only "ends.".
  const Case cases[] = {
      {"anchored", "^a", true, std::nullopt, {"/archive.tar.gz", "/src/Readers/a.txt", "/src/Readers/apple.JPG"}},
      {"case folded", "(?i)^r", true, std::nullopt, {"/README.md", "/src/Readers"}},
      {"extension", "", false, ".JPG", {"/photos/photo.jpg", "/photos/PHOTO.JPG", "/src/Readers/apple.JPG"}},
      {"extension after dots", "photo", false, "..jpeg", {"/photos/photo.jpeg"}},
      {"empty extension", "", false, "", {"/ends."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = search_paths(c.query, c.regex, c.extension);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.paths);
  }
  // "a(" leaves a group open, so the regex cannot compile and search returns an error.
  const auto bad = session_->search(0, "/", core::SearchQuery{.query = "a(", .use_regex = true});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid regex: ")) << bad.error();
}

TEST_F(MountedWalks, SearchLimitsAndStarts) {
  // 2100 files exceed every limit below: a limit of 0 yields 400 results, 5000 is held to 2000,
  // 500 is kept.
  for (int i = 0; i < 2100; ++i) make_file(vol() / "many" / fmt::format("f{}", i));
  EXPECT_EQ(search_paths("", false, std::nullopt, 0).size(), 400u);
  EXPECT_EQ(search_paths("", false, std::nullopt, 5000).size(), 2000u);
  EXPECT_EQ(search_paths("", false, std::nullopt, 500).size(), 500u);
  // From a link to a folder inside: its target is walked, named under the link.
  EXPECT_EQ(search_paths("thread", false, std::nullopt, 500, "/docs"), std::vector<std::string>{"/docs/Thread.swift"});
  // A file or a missing path as start gives no results and no error; a link leading out of the
  // volume is refused.
  EXPECT_TRUE(search_paths("", false, std::nullopt, 500, "/README.md").empty());
  EXPECT_TRUE(search_paths("", false, std::nullopt, 500, "/missing").empty());
  EXPECT_EQ(session_->search(0, "/outside", core::SearchQuery{}).error(),
            "Güvenlik kalkanı: Sembolik bağ APFS birimi dışına yönleniyor.");
}

// Compared with find rather than du, since du also counts each folder's own size; -type f counts
// regular files and no link targets.
TEST_F(MountedWalks, SpaceAgreesWithDuAndFind) {
  const auto report = session_->analyze_space(0, "/");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->root_path, "/");
  // Only regular files count, by apparent size, links not at all, down to 25
  // levels below the start (the deep chain goes further).
  const auto files = run_command({"find", vol().native(), "-maxdepth", "25", "-type", "f", "-printf", "%s\n"});
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
  for (const std::string& line : lines_of(files.out)) {
    bytes += std::stoull(line);
    count += 1;
  }
  const auto folders = run_command({"find", vol().native(), "-mindepth", "1", "-maxdepth", "25", "-type", "d"});
  EXPECT_EQ(report->total_bytes, bytes);
  EXPECT_EQ(report->total_files, count);
  EXPECT_EQ(report->total_dirs, lines_of(folders.out).size());
  // Each top folder is a direct child of the root, so -maxdepth 24 inside it equals the 25-level
  // cutoff from the root.
  for (const core::SpaceEntry& folder : report->top_folders) {
    SCOPED_TRACE(folder.path);
    // du counts the folders' own sizes too; files only, with -b and find.
    const auto below =
        run_command({"find", (vol() / folder.name).native(), "-maxdepth", "24", "-type", "f", "-printf", "%s\n"});
    std::uint64_t folder_bytes = 0;
    for (const std::string& line : lines_of(below.out)) folder_bytes += std::stoull(line);
    EXPECT_EQ(folder.size_bytes, folder_bytes);
    EXPECT_EQ(folder.file_count, lines_of(below.out).size());
  }
  // du adds the st_size of each folder it passes, so find -type d gathers those sizes and they are
  // added to the report's bytes; du prints "SIZE\tPATH".
  const auto du = run_command({"du", "-s", "-b", "--apparent-size", (vol() / "photos").native()});
  const auto dir_size = run_command({"find", (vol() / "photos").native(), "-type", "d", "-printf", "%s\n"});
  std::uint64_t photos_dirs = 0;
  for (const std::string& line : lines_of(dir_size.out)) photos_dirs += std::stoull(line);
  const auto photos = std::find_if(report->top_folders.begin(), report->top_folders.end(),
                                   [](const core::SpaceEntry& entry) { return entry.name == "photos"; });
  ASSERT_NE(photos, report->top_folders.end());
  EXPECT_EQ(std::to_string(photos->size_bytes + photos_dirs), du.out.substr(0, du.out.find('\t')));

  ASSERT_FALSE(report->top_files.empty());
  EXPECT_EQ(report->top_files[0].name, "apple.JPG");
  EXPECT_EQ(report->top_files[0].size_bytes, 2000u);
  // Keys come lowercased from the last dot: three JPG files give ".jpg", archive.tar.gz ".gz",
  // "ends." ".", the dotless "jpg" "(no ext)". operator[] reads a missing key as 0, so an absent
  // entry fails the check.
  std::map<std::string, std::uint64_t> by_ext;
  for (const core::ExtensionStat& stat : report->by_extension) by_ext[stat.extension] = stat.count;
  EXPECT_EQ(by_ext[".jpg"], 3u);
  EXPECT_EQ(by_ext[".gz"], 1u);
  EXPECT_EQ(by_ext[".profile"], 1u);
  EXPECT_EQ(by_ext["."], 1u);
  EXPECT_EQ(by_ext["(no ext)"], 1u);
}

// An empty folder reports zeros and empty lists; one empty file still makes a top file, whose
// percent must be exactly 0.0 though the total is 0.
TEST_F(MountedWalks, SpaceOfEmptyFilesAndFolders) {
  std::filesystem::create_directories(vol() / "empty");
  const auto empty = session_->analyze_space(0, "/empty");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->total_bytes, 0u);
  EXPECT_EQ(empty->total_files, 0u);
  EXPECT_TRUE(empty->top_files.empty() && empty->top_folders.empty() && empty->by_extension.empty());
  make_file(vol() / "empty" / "zero.bin");
  const auto zero = session_->analyze_space(0, "/empty");
  ASSERT_TRUE(zero && zero->top_files.size() == 1);
  EXPECT_EQ(zero->total_files, 1u);
  EXPECT_EQ(zero->top_files[0].percent, 0.0);
  // A file as start gives the ENOTDIR text; /docs is walked through its link into src, which holds
  // three files.
  EXPECT_EQ(session_->analyze_space(0, "/README.md").error(), "Not a directory (os error 20)");
  EXPECT_EQ(session_->analyze_space(0, "/outside").error(),
            "Güvenlik kalkanı: Sembolik bağ APFS birimi dışına yönleniyor.");
  const auto via_link = session_->analyze_space(0, "/docs");
  ASSERT_TRUE(via_link) << via_link.error();
  EXPECT_EQ(via_link->total_files, 3u);
}

// Totals and the extension count cover all 12000 files, while top_folders lists the one subfolder
// and top_files keeps 20.
TEST_F(MountedWalks, SpaceKeepsCountingPastTheCandidateCap) {
  for (int i = 0; i < 12000; ++i) make_file(vol() / "bulk" / "sub" / fmt::format("f{}.dat", i));
  const auto report = session_->analyze_space(0, "/bulk");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->total_files, 12000u);
  ASSERT_EQ(report->by_extension.size(), 1u);
  EXPECT_EQ(report->by_extension[0].count, 12000u);
  EXPECT_EQ(report->top_folders.size(), 1u);
  EXPECT_EQ(report->top_files.size(), 20u);
}

}  // namespace
}  // namespace vandrel::app
