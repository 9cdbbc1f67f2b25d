// Space analysis over volumes written by the fixture writer: totals, the
// extension table and its fixed order, the top lists and their caps, the
// depth limit and the errors.
#include "vandrel/core/features/space.h"

#include <gtest/gtest.h>

#include "walk_volumes.h"

namespace vandrel::core {
namespace {

// Returns part as a percent of total. The total is raised to at least 1, so a zero total gives 0
// rather than a division by zero. Example: 616 of 816 gives about 75.49.
double percent_of(std::uint64_t part, std::uint64_t total) {
  return static_cast<double>(part) / static_cast<double>(std::max<std::uint64_t>(total, 1)) * 100.0;
}

// The position of a name among a folder's records: the order walks meet it.
std::size_t record_position(const ApfsVolume& volume, const std::string& folder, const std::string& name) {
  // A failed resolve or read is recorded as a test failure, and the helper still returns 0 so the
  // caller goes on comparing.
  const auto resolved = volume.resolve_path(folder);
  EXPECT_TRUE(resolved);
  if (!resolved) return 0;
  // The records come in their stored order. The scan stops at the first record with an equal name.
  const auto records = volume.tree().read_dir_records(resolved->first.inode);
  EXPECT_TRUE(records);
  if (!records) return 0;
  std::size_t at = 0;
  while (at < records->size() && (*records)[at].name != name) ++at;
  // When the name is absent, this is records->size(), one past the last position.
  return at;
}

// The varied volume holds /top.bin, /Docs and /Docs/Sub. Its 14 files cover names with no
// extension, a trailing dot, a leading dot, mixed case and non-ASCII letters.
TEST(SpaceAnalysis, TotalsListsAndExtensionTable) {
  const auto& volume = test::varied_volume();
  ASSERT_TRUE(volume);
  const auto report = analyze_space(*volume, "/");
  ASSERT_TRUE(report) << report.error().message();
  // The sum of the 14 file sizes listed below: 200 + 110 + 100 + 80 + 70 + 60 + 50 + 40 + 40 + 30
  // + 20 + 10 + 5 + 1 = 816.
  constexpr std::uint64_t kTotal = 816;
  EXPECT_EQ(report->root_path, "/");
  EXPECT_EQ(report->total_bytes, kTotal);
  EXPECT_EQ(report->total_files, 14u);  // the symlink is not counted
  // Docs and Sub are counted; the start folder itself is not.
  EXPECT_EQ(report->total_dirs, 2u);
  // /Docs is the only top folder. Its 616 bytes are 816 less /top.bin's 200, and its 13 files
  // include those of /Docs/Sub, which gets no row of its own.
  EXPECT_EQ(report->top_folders, (std::vector<SpaceEntry>{{"/Docs", "Docs", 616, 13, percent_of(616, kTotal)}}));

  // Equal totals keep the order in which their first file was met: ".md"
  // ("Straße.md") and ".gz" ("archive.tar.gz") both total 40 bytes.
  const bool md_first =
      record_position(*volume, "/Docs", "Straße.md") < record_position(*volume, "/Docs", "archive.tar.gz");
  // Built once so that the two 40-byte rows can be placed in either order below.
  const ExtensionStat md{".md", 1, 40, percent_of(40, kTotal)};
  const ExtensionStat gz{".gz", 1, 40, percent_of(40, kTotal)};
  // Rows run by bytes, largest first. Extensions are lower-cased and only the last suffix counts.
  // ".txt" gathers ÉCOLE.Txt, notes.txt, Report.TXT and deep.TXT: 100 + 20 + 10 + 110 = 240.
  // "txt", README and the 41-character name make "(no ext)": 80 + 70 + 1 = 151. "a." gives ".",
  // ".bashrc" keeps its whole name, x.txt.bak gives ".bak", and "JPÉG" folds to ".jpég".
  EXPECT_EQ(report->by_extension, (std::vector<ExtensionStat>{{".txt", 4, 240, percent_of(240, kTotal)},
                                                              {".bin", 1, 200, percent_of(200, kTotal)},
                                                              {"(no ext)", 3, 151, percent_of(151, kTotal)},
                                                              {".", 1, 60, percent_of(60, kTotal)},
                                                              {".bashrc", 1, 50, percent_of(50, kTotal)},
                                                              md_first ? md : gz,
                                                              md_first ? gz : md,
                                                              {".bak", 1, 30, percent_of(30, kTotal)},
                                                              {".jpég", 1, 5, percent_of(5, kTotal)}}));

  // Size and path are compared as pairs, after each entry's count and percent are checked on their
  // own.
  std::vector<std::pair<std::string, std::uint64_t>> top_files;
  for (const SpaceEntry& file : report->top_files) {
    // A file entry always counts exactly one file, and its percent is taken against the same
    // 816-byte total.
    EXPECT_EQ(file.file_count, 1u);
    EXPECT_DOUBLE_EQ(file.percent, percent_of(file.size_bytes, kTotal));
    top_files.emplace_back(file.path, file.size_bytes);
  }
  // All 14 files fit under the cap, so the whole list is expected, largest first.
  std::vector<std::pair<std::string, std::uint64_t>> expected{{"/top.bin", 200},
                                                              {"/Docs/Sub/deep.TXT", 110},
                                                              {"/Docs/ÉCOLE.Txt", 100},
                                                              {"/Docs/txt", 80},
                                                              {"/Docs/README", 70},
                                                              {"/Docs/a.", 60},
                                                              {"/Docs/.bashrc", 50},
                                                              {"/Docs/Straße.md", 40},
                                                              {"/Docs/archive.tar.gz", 40},
                                                              {"/Docs/x.txt.bak", 30},
                                                              {"/Docs/notes.txt", 20},
                                                              {"/Docs/Report.TXT", 10},
                                                              {"/Docs/Photo.JPÉG", 5},
                                                              {"/Docs/Sub/" + std::string(40, 'a') + "!", 1}};
  // Positions 7 and 8 are the two 40-byte files, so their order follows the order in which they
  // were met.
  if (!md_first) std::swap(expected[7], expected[8]);
  EXPECT_EQ(top_files, expected);

  // The same volume always gives the same report.
  const auto again = analyze_space(*volume, "/");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *report);
}

// The crowded volume holds /top.bin (100 bytes) and /big with 12,000 files, enough to pass the
// 10,000-file candidate limit.
TEST(SpaceAnalysis, CandidateFilesStopAt10000BelowTheTopLevel) {
  const auto& volume = test::crowded_volume();
  ASSERT_TRUE(volume);
  const auto report = analyze_space(*volume, "/");
  ASSERT_TRUE(report) << report.error().message();
  // In the order /big's records come, its first 10,000 files hold 1 + i % 50
  // bytes and the last 2,000 hold 500 bytes each.
  const auto big = volume->resolve_path("/big");
  ASSERT_TRUE(big);
  const auto records = volume->tree().read_dir_records(big->first.inode);
  ASSERT_TRUE(records);
  // The record index i below is the same i as in the size formula above.
  ASSERT_EQ(records->size(), 12'000u);
  // 2,000 × 500 = 1,000,000. The loop adds 200 runs of 1..50, each run summing 1,275, so it adds
  // 255,000 and big_bytes ends at 1,255,000.
  std::uint64_t big_bytes = 2'000 * 500;
  for (int i = 0; i < 10'000; ++i) big_bytes += 1 + i % 50;
  // The 12,000 files of /big plus /top.bin.
  EXPECT_EQ(report->total_files, 12'001u);
  // The extra 100 bytes are /top.bin's.
  EXPECT_EQ(report->total_bytes, big_bytes + 100);
  const double share = percent_of(big_bytes, big_bytes + 100);
  EXPECT_EQ(report->top_folders, (std::vector<SpaceEntry>{{"/big", "big", big_bytes, 12'000, share}}));
  // Only the first row is checked. It holds every file of /big, which all lack an extension.
  ASSERT_EQ(report->by_extension.size(), 2u);
  EXPECT_EQ(report->by_extension[0], (ExtensionStat{"(no ext)", 12'000, big_bytes, share}));

  // The 500-byte files came after the first 10,000 met, so none may become a
  // top file; /top.bin, lying in the start folder, always may. Then the
  // 50-byte files in the order met.
  std::vector<std::pair<std::uint64_t, std::string>> expected{{100, "/top.bin"}};
  // Records 49, 99, 149 and so on hold 1 + 49 = 50 bytes, the largest among the first 10,000. The
  // loop stops once the list reaches 20 entries, the cap on top files, after 19 of them.
  for (std::size_t i = 49; expected.size() < 20; i += 50) expected.emplace_back(50, "/big/" + (*records)[i].name);
  std::vector<std::pair<std::uint64_t, std::string>> top;
  for (const SpaceEntry& file : report->top_files) top.emplace_back(file.size_bytes, file.path);
  EXPECT_EQ(top, expected);
}

// The chain volume nests /c1/c2/…/c65.
TEST(SpaceAnalysis, FoldersDeeperThan64LevelsAreNotRead) {
  const auto& volume = test::chain_volume();
  ASSERT_TRUE(volume);
  const auto report = analyze_space(*volume, "/");
  ASSERT_TRUE(report) << report.error().message();
  // c1 … c64 are read: c65 is counted but not read.
  EXPECT_EQ(report->total_dirs, 65u);
  // The 64 files and 64 bytes come only from the folders that were read.
  EXPECT_EQ(report->total_files, 64u);
  EXPECT_EQ(report->total_bytes, 64u);
  ASSERT_EQ(report->top_folders.size(), 1u);
  // The whole chain lies under /c1, so it is the only top folder and holds every file counted.
  EXPECT_EQ(report->top_folders[0].path, "/c1");
  EXPECT_EQ(report->top_folders[0].file_count, 64u);
  // More than 20 files exist, so the list stops at the cap of 20.
  ASSERT_EQ(report->top_files.size(), 20u);
  for (const SpaceEntry& file : report->top_files) EXPECT_TRUE(file.path.starts_with("/c1/c2/")) << file.path;
}

// An empty volume gives an empty report, not an error. Bad start paths give typed errors with
// exact messages.
TEST(SpaceAnalysis, EmptyVolumeAndErrors) {
  const auto& empty_volume = test::empty_volume();
  const auto& varied = test::varied_volume();
  ASSERT_TRUE(empty_volume && varied);
  const auto empty = analyze_space(*empty_volume, "/");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->total_bytes, 0u);
  EXPECT_EQ(empty->total_files, 0u);
  EXPECT_EQ(empty->total_dirs, 0u);
  EXPECT_TRUE(empty->top_folders.empty() && empty->top_files.empty() && empty->by_extension.empty());

  // One start path with the error kind and message it must produce.
  struct Case {
    std::string start;
    ApfsErrorKind kind;
    std::string message;
  };
  // A file as the start gives not_a_directory. A missing path gives path_not_found.
  for (const Case& c : {Case{"/top.bin", ApfsErrorKind::not_a_directory, "Not a directory: /top.bin"},
                        Case{"/nope", ApfsErrorKind::path_not_found, "Path not found in APFS volume: /nope"}}) {
    SCOPED_TRACE(c.start);
    const auto report = analyze_space(*varied, c.start);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, c.kind);
    EXPECT_EQ(report.error().message(), c.message);
  }
}

}  // namespace
}  // namespace vandrel::core
