// Name search over volumes written by the fixture writer: the matching rules,
// the limits, the depth limit and the errors; and a damaged tree whose
// directory records point back at their ancestors.
#include "vandrel/core/features/search.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "node_builder.h"
#include "vandrel/core/features/space.h"
#include "vandrel/testing/memory_reader.h"
#include "walk_volumes.h"

namespace vandrel::core {
namespace {

using Paths = std::vector<std::string>;

// Sorting lets each case compare the set of matches whatever order the walk yields.
Paths sorted_paths(const std::vector<FileEntry>& entries) {
  Paths paths;
  for (const FileEntry& entry : entries) paths.push_back(entry.path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Forty 'a's then '!' can never match ^(a|aa)+$, and a backtracking engine tries exponentially
// many splits before failing; the case using it must still finish with no match.
const std::string kAaa = "/Docs/Sub/" + std::string(40, 'a') + "!";

TEST(Search, MatchingRules) {
  const auto& volume = test::varied_volume();
  ASSERT_TRUE(volume);
  // Every entry below the start; the start folder itself, the root here, is never in the results.
  const Paths every{"/Docs",
                    "/Docs/.bashrc",
                    "/Docs/Photo.JPÉG",
                    "/Docs/README",
                    "/Docs/Report.TXT",
                    "/Docs/Straße.md",
                    "/Docs/Sub",
                    kAaa,
                    "/Docs/Sub/deep.TXT",
                    "/Docs/a.",
                    "/Docs/archive.tar.gz",
                    "/Docs/notes.txt",
                    "/Docs/txt",
                    "/Docs/x.txt.bak",
                    "/Docs/ÉCOLE.Txt",
                    "/link.txt",
                    "/top.bin"};
  // Names whose last extension is txt in any ASCII case.
  const Paths txt_extension{"/Docs/Report.TXT", "/Docs/Sub/deep.TXT", "/Docs/notes.txt", "/Docs/ÉCOLE.Txt",
                            "/link.txt"};
  struct Case {
    const char* name;
    SearchQuery query;
    Paths expected;
    std::string start = "/";
  };
  // Plain queries match a substring of the name after full Unicode lowering, with no folding
  // beyond it, so ẞ finds ß but strasse does not. Extensions drop leading dots, ignore ASCII case,
  // and compare only with the text after the last dot. Patterns are case-sensitive unless they ask
  // otherwise, and match anywhere. Sizes are inclusive, with folders and links counting as 0. A
  // loose start is trimmed, backslashes act as slashes, and . and .. are resolved; a file as the
  // start gives an empty success.
  const Case cases[] = {
      {"empty query matches everything, folders too", {}, every},
      {"empty pattern matches everything", {.use_regex = true}, every},
      {"substring of the lower-cased name",
       {.query = "TxT"},
       {"/Docs/Report.TXT", "/Docs/Sub/deep.TXT", "/Docs/notes.txt", "/Docs/txt", "/Docs/x.txt.bak", "/Docs/ÉCOLE.Txt",
        "/link.txt"}},
      {"full Unicode lower case", {.query = "STRAẞE"}, {"/Docs/Straße.md"}},
      {"non-ASCII capitals", {.query = "école"}, {"/Docs/ÉCOLE.Txt"}},
      {"no case folding beyond lower case", {.query = "strasse"}, {}},
      {"extension in capitals", {.extension = "TXT"}, txt_extension},
      {"extension with one leading dot", {.extension = ".Txt"}, txt_extension},
      {"extension with two leading dots", {.extension = "..txt"}, txt_extension},
      {"only the last extension counts", {.extension = "tar"}, {}},
      {"last extension", {.extension = "gz"}, {"/Docs/archive.tar.gz"}},
      {"a name that is only an extension", {.extension = "bashrc"}, {"/Docs/.bashrc"}},
      {"dots only: names ending in a dot", {.extension = "."}, {"/Docs/a."}},
      {"non-ASCII letters compare exactly", {.extension = "jpég"}, {}},
      {"non-ASCII extension as stored", {.extension = "JPÉG"}, {}},
      {"query and extension together", {.query = "deep", .extension = "txt"}, {"/Docs/Sub/deep.TXT"}},
      {"pattern is case-sensitive", {.query = "^report", .use_regex = true}, {}},
      {"pattern asks for case-insensitivity", {.query = "(?i)^report", .use_regex = true}, {"/Docs/Report.TXT"}},
      {"pattern matches anywhere in the name",
       {.query = "[A-Z]$", .use_regex = true},
       {"/Docs/Photo.JPÉG", "/Docs/README", "/Docs/Report.TXT", "/Docs/Sub/deep.TXT"}},
      {"pattern that backtracking engines take exponential time over", {.query = "^(a|aa)+$", .use_regex = true}, {}},
      {"pattern with an extension",
       {.query = "^[a-z]", .use_regex = true, .extension = "txt"},
       {"/Docs/Sub/deep.TXT", "/Docs/notes.txt", "/link.txt"}},
      {"kind", {.kind = FileKind::directory}, {"/Docs", "/Docs/Sub"}},
      {"symlinks match by name", {.query = "link", .kind = FileKind::symlink}, {"/link.txt"}},
      {"sizes inclusive",
       {.min_size = 40, .max_size = 60},
       {"/Docs/.bashrc", "/Docs/Straße.md", "/Docs/a.", "/Docs/archive.tar.gz"}},
      {"folders and links have size 0", {.max_size = 0}, {"/Docs", "/Docs/Sub", "/link.txt"}},
      {"below a folder", {}, {kAaa, "/Docs/Sub/deep.TXT"}, "/Docs/Sub/"},
      {"start spelled loosely", {.query = "deep"}, {"/Docs/Sub/deep.TXT"}, " \\Docs//./Sub/../Sub "},
      {"a file as the start searches nothing", {}, {}, "/top.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = search(*volume, c.start, c.query);
    ASSERT_TRUE(found) << found.error().message();
    // Only the set of matching paths is checked here; the next test checks the entries' fields.
    EXPECT_EQ(sorted_paths(*found), c.expected);
  }
}

TEST(Search, EntriesAreBuiltLikeListings) {
  const auto& volume = test::varied_volume();
  ASSERT_TRUE(volume);
  const auto found = search(*volume, "/", SearchQuery{.query = "notes"});
  const auto listing = volume->list_dir("/Docs");
  ASSERT_TRUE(found && listing);
  ASSERT_EQ(found->size(), 1u);
  const auto listed =
      std::find_if(listing->begin(), listing->end(), [](const FileEntry& e) { return e.name == "notes.txt"; });
  ASSERT_NE(listed, listing->end());
  // A search hit must equal, field for field, the entry a listing of its folder builds.
  EXPECT_EQ(found->front(), *listed);
}

TEST(Search, Errors) {
  const auto& volume = test::varied_volume();
  ASSERT_TRUE(volume);
  struct Case {
    const char* name;
    std::string start;
    SearchQuery query;
    ApfsErrorKind kind;
    std::string message;
  };
  // Pattern errors carry the invalid_structure kind and an "Invalid regex:" prefix; the compiled
  // program is capped at 2 MiB and repetition counts at 1000.
  const Case cases[] = {
      {"unclosed bracket",
       "/",
       {.query = "[", .use_regex = true},
       ApfsErrorKind::invalid_structure,
       "Invalid APFS structure: Invalid regex: missing ]: ["},
      {"program beyond 2 MiB",
       "/",
       {.query = "\\pL{1000}", .use_regex = true},
       ApfsErrorKind::invalid_structure,
       "Invalid APFS structure: Invalid regex: pattern too large - compile failed"},
      {"repetition beyond 1000",
       "/",
       {.query = "(ab){1001}", .use_regex = true},
       ApfsErrorKind::invalid_structure,
       "Invalid APFS structure: Invalid regex: invalid repetition size: {1001}"},
      {"missing start", "/Docs/nope", {}, ApfsErrorKind::path_not_found, "Path not found in APFS volume: /Docs/nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = search(*volume, c.start, c.query);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, c.kind);
    EXPECT_EQ(found.error().message(), c.message);
  }
}

TEST(Search, LimitsAndOrder) {
  const auto& volume = test::crowded_volume();
  ASSERT_TRUE(volume);
  const auto big = volume->resolve_path("/big");
  ASSERT_TRUE(big);
  const auto records = volume->tree().read_dir_records(big->first.inode);
  ASSERT_TRUE(records);
  // 12,000 entries is more than any limit reaches, so the limit alone sets the count.
  ASSERT_EQ(records->size(), 12'000u);
  struct Case {
    std::size_t limit;
    std::size_t expected;
  };
  // Limit 0 gives the default 500, limits above 5,000 are capped at 5,000, and smaller limits are
  // exact.
  for (const Case c : {Case{0, 500}, Case{1, 1}, Case{9'999, 5'000}, Case{5'000, 5'000}, Case{4'999, 4'999}}) {
    SCOPED_TRACE(c.limit);
    const auto found = search(*volume, "/", SearchQuery{.limit = c.limit});
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->size(), c.expected);
    // Pre-order in record order: the folder, then what it holds.
    EXPECT_EQ(found->front().path, "/big");
    // Result i is record i-1 of /big, so the walk yields a folder, then its children in stored
    // record order.
    for (std::size_t i = 1; i < found->size(); ++i) ASSERT_EQ((*found)[i].path, "/big/" + (*records)[i - 1].name);
  }
  // The limit counts matches, not entries visited: /top.bin comes after /big's 12,000 entries and
  // is still found.
  const auto top = search(*volume, "/", SearchQuery{.query = "top"});
  ASSERT_TRUE(top);
  EXPECT_EQ(sorted_paths(*top), Paths{"/top.bin"});
}

TEST(Search, FoldersDeeperThan64LevelsAreNotRead) {
  const auto& volume = test::chain_volume();
  ASSERT_TRUE(volume);
  const auto found = search(*volume, "/", SearchQuery{});
  ASSERT_TRUE(found) << found.error().message();
  // The start is level 0; folders c1 … c64 are read, so c65 is found but
  // not read, and f65, c66 and f66 are not found.
  Paths expected;
  // Builds /c1, /c1/c2, … down to c65, with f1 … f64 beside each folder that is read.
  std::string path;
  for (int level = 1; level <= 65; ++level) {
    path += fmt::format("/c{}", level);
    expected.push_back(path);
    if (level <= 64) expected.push_back(fmt::format("{}/f{}", path, level));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_paths(*found), expected);
}

// A folder tree whose directory records point back at the folders enclosing
// them: root 2 holds "a" (20); "a" holds "b" -> 2, "c" -> 20 and "d" (21);
// "d" holds "e" -> 20 and "f" -> 2. Without a check of the folders on the
// current path, the walks would go 64 levels deep along every branch.
std::shared_ptr<ApfsVolume> looping_volume() {
  using test::Buffer;
  // A 92-byte inode value with parent 1 at 0, the private id at 8 and the mode at 0x50, under a
  // type-3 key.
  const auto inode = [](std::uint64_t id, std::uint16_t mode) {
    Buffer value(92);
    host::store_le<std::uint64_t>(value, 0x00, 1);   // parent
    host::store_le<std::uint64_t>(value, 0x08, id);  // private id
    host::store_le<std::uint16_t>(value, 0x50, mode);
    return std::pair{test::fs_key(id, 3), value};
  };
  // Plain-key directory record whose length counts the trailing zero; the value points at target
  // with type 4, so every record names a folder.
  const auto record = [](std::uint64_t folder, std::string_view name, std::uint64_t target) {
    Buffer key = test::fs_key(folder, 9, Buffer(2));
    host::store_le<std::uint16_t>(key, 8, static_cast<std::uint16_t>(name.size() + 1));
    const auto bytes = host::as_bytes(name);
    key.insert(key.end(), bytes.begin(), bytes.end());
    key.push_back(std::byte{0});
    Buffer value(18);
    host::store_le<std::uint64_t>(value, 0, target);
    host::store_le<std::uint16_t>(value, 16, 4);
    return std::pair{key, value};
  };
  // Entries are in key order: object id, then the inode (type 3) before records (type 9), then
  // name.
  const std::vector<std::pair<Buffer, Buffer>> entries{inode(2, 040755),   record(2, "a", 20),  inode(20, 040755),
                                                       record(20, "b", 2), record(20, "c", 20), record(20, "d", 21),
                                                       inode(21, 040755),  record(21, "e", 20), record(21, "f", 2)};
  // The leaf's virtual oid; the object map root in block 2 maps it to physical block 3.
  constexpr std::uint64_t kRootOid = 0x500;
  const Buffer root = test::build_node(test::NodeSpec{.oid = kRootOid,
                                                      .flags = BTreeNode::kFlagRoot | BTreeNode::kFlagLeaf,
                                                      .entries = entries,
                                                      .info = BTreeInfo{.node_size = 4096}});
  const Buffer sb = test::volume_superblock_bytes(1, kRootOid, ApfsSuperblock::kFlagUnencrypted);
  // Eight blocks: object map at 1, its root at 2, the single root-and-leaf node at 3.
  const auto reader = std::make_shared<testing::MemoryReader>(test::build_image(
      8, {{1, test::build_omap_block(2)}, {2, test::single_entry_omap_root(kRootOid, 3)}, {3, root}}));
  auto volume = ApfsVolume::open(reader, nullptr, 4096, 1, *ApfsSuperblock::parse(sb), std::nullopt);
  EXPECT_TRUE(volume) << (volume ? "" : volume.error().message());
  // nullptr when opening fails, after the failure has been recorded.
  return volume ? *volume : nullptr;
}

TEST(FolderWalks, RecordsPointingAtAnAncestorEndTheirBranch) {
  const auto volume = looping_volume();
  ASSERT_TRUE(volume);
  const auto found = search(*volume, "/", SearchQuery{});
  ASSERT_TRUE(found) << found.error().message();
  Paths paths;
  for (const FileEntry& entry : *found) paths.push_back(entry.path);
  // Records pointing at an ancestor, or at their own folder as "c" does, are listed once but not
  // entered, so the walk yields six entries in record order.
  EXPECT_EQ(paths, (Paths{"/a", "/a/b", "/a/c", "/a/d", "/a/d/e", "/a/d/f"}));

  const auto report = analyze_space(*volume, "/");
  ASSERT_TRUE(report) << report.error().message();
  // Space analysis keeps the same rule: the six records count as folders, no files, and /a is the
  // only top folder.
  EXPECT_EQ(report->total_dirs, 6u);
  EXPECT_EQ(report->total_files, 0u);
  ASSERT_EQ(report->top_folders.size(), 1u);
  EXPECT_EQ(report->top_folders[0].path, "/a");
}

}  // namespace
}  // namespace vandrel::core
