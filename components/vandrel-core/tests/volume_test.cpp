/*
 * Checks the APFS volume view from the outside: path normalisation and the usable-name rule, case
 * matching by lower-casing, listing order, extended-attribute previews, and then resolving,
 * listing and stat on real fixture images and on images written by the fixture writer. The image
 * tests open container volume 0 through a session, or through a cached reader over a recording
 * memory reader when read counts matter. Tests whose fixture image is absent are skipped rather
 * than failed.
 */
#include "vandrel/core/volume/volume.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "vandrel/block/page_cache.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/core/volume/session.h"
#include "vandrel/core/base/unicode.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/failure.h"
#include "vandrel/testing/memory_reader.h"
#include "written_volume.h"

namespace vandrel::core {
namespace {

// Opens the image as a session and returns its volume 0. Either failure is recorded as a non-fatal
// expectation and yields null, so callers must assert the result before using it.
std::shared_ptr<ApfsVolume> open_first_volume(const std::filesystem::path& image) {
  auto session = ApfsSession::open(image);
  EXPECT_TRUE(session) << session.error().message();
  if (!session) return nullptr;
  auto volume = (*session)->container()->open_volume(0);
  EXPECT_TRUE(volume) << volume.error().message();
  return volume ? *volume : nullptr;
}

// Declares both `var_opt` and `var` in the enclosing scope, so two uses in one test need distinct
// names. GTEST_SKIP returns from the test body, which means this macro only works directly inside
// a test.
#define VANDREL_GZ_FIXTURE_OR_SKIP(var, name)                                                       \
  const auto var##_opt = testing::gunzipped_fixture(name);                                          \
  if (!var##_opt) GTEST_SKIP() << "fixture " << (name) << " not found (../shared/fixtures absent)"; \
  const std::filesystem::path var = *var##_opt

// Traced example: " a\\b/../c/./d/ " is trimmed of spaces and treats the backslash as a separator.
// ".." then drops b and "." is dropped, giving "/a/c/d". ".." at the root stays at the root, so
// "../../x" becomes "/x". Non-breaking and ideographic spaces are trimmed as well, and letter case
// is kept.
TEST(NormalizeApfsPath, Cases) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/"},
      {"   ", "/"},
      {"//", "/"},
      {"/./", "/"},
      {"/..", "/"},
      {"\\", "/"},
      {" a\\b/../c/./d/ ", "/a/c/d"},
      {"../../x", "/x"},
      {"\u00a0/Users\u3000", "/Users"},
      {"a//b", "/a/b"},
      {"/A/B", "/A/B"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_apfs_path(input), expected) << input;
  // Empty, ".", ".." and any name holding a slash are refused. "..." is allowed because it is
  // neither the current nor the parent entry.
  EXPECT_FALSE(is_usable_name(""));
  EXPECT_FALSE(is_usable_name("."));
  EXPECT_FALSE(is_usable_name(".."));
  EXPECT_FALSE(is_usable_name("a/b"));
  EXPECT_TRUE(is_usable_name("..."));
}

// Names match when their lower-cased forms are equal. "Straße" therefore never matches "STRASSE",
// since ß lowers to itself, while É and é do match.
TEST(Unicode, LowerCaseWithoutFolding) {
  EXPECT_TRUE(names_match_ignoring_case("Users", "USERS"));
  EXPECT_TRUE(names_match_ignoring_case("\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"));  // Été, éTÉ
  EXPECT_FALSE(
      names_match_ignoring_case("Stra\xc3\x9f"
                                "e",
                                "STRASSE"));  // Straße
  EXPECT_EQ(unicode_lower("\xc3\x80"
                          "BC\xc3\x89"),
            "\xc3\xa0"
            "bc\xc3\xa9");  // ÀBCÉ -> àbcé
}

// Directories come first ("Y", "z"), then everything else by lower-cased name, with a symlink
// sorting among the files. "A" and "a" lower to the same key and keep their input order, so "A"
// stays ahead of "a".
TEST(ListingOrder, DirectoriesFirstThenLowerCaseNames) {
  std::vector<FileEntry> entries;
  for (const auto& [name, kind] : std::vector<std::pair<std::string, FileKind>>{{"b", FileKind::file},
                                                                                {"z", FileKind::directory},
                                                                                {"A", FileKind::file},
                                                                                {"Y", FileKind::directory},
                                                                                {"ab", FileKind::file},
                                                                                {"a", FileKind::symlink}}) {
    FileEntry entry;
    entry.name = name;
    entry.kind = kind;
    entries.push_back(entry);
  }
  sort_listing(entries);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Y", "z", "A", "a", "ab", "b"}));
}

// Names that share their first eight bytes, differ only in case, end inside
// them, or hold other letters early or late come out as the plain rule
// orders them: folders first, then the lower-case forms, ties in given order.
TEST(ListingOrder, MatchesTheRuleForLongAndNonAsciiNames) {
  // The names probe comparisons past the first eight bytes, case-only differences, prefixes and
  // non-ASCII letters. They include the Kelvin sign, which lowers differently from "k".
  const std::vector<std::string> names{"document-b.txt",
                                       "Document-A.txt",
                                       "DOCUMENT",
                                       "document",
                                       "documents",
                                       "\xc3\x89t\xc3\xa9",
                                       "eta",
                                       "\xc3\xa9ta",
                                       "abcdefgh\xc3\x89",
                                       "abcdefghe",
                                       "ABCDEFGH",
                                       "abcdefg",
                                       "Zz",
                                       "\xe2\x84\xaa",
                                       "k",
                                       "K",
                                       "readme.md",
                                       "README.md",
                                       "f0000010",
                                       "f0000009",
                                       "f00000090"};
  std::vector<FileEntry> entries;
  for (std::size_t i = 0; i < names.size(); ++i) {
    FileEntry entry;
    entry.name = names[i];
    entry.inode = i;
    // Indices 0, 5, 10, 15 and 20 become directories, so the folder-first rule is mixed into the
    // same set.
    entry.kind = i % 5 == 0 ? FileKind::directory : FileKind::file;
    entries.push_back(entry);
  }
  std::vector<FileEntry> expected = entries;
  // The reference order is a stable sort by the plain rule. Results are compared by inode, which
  // is the input index, because equal lower-cased names would hide a tie broken in the wrong
  // order.
  std::stable_sort(expected.begin(), expected.end(), [](const FileEntry& a, const FileEntry& b) {
    const bool a_directory = a.kind == FileKind::directory;
    if (a_directory != (b.kind == FileKind::directory)) return a_directory;
    return unicode_lower(a.name) < unicode_lower(b.name);
  });
  sort_listing(entries);
  std::vector<std::uint64_t> got;
  std::vector<std::uint64_t> want;
  for (const auto& entry : entries) got.push_back(entry.inode);
  for (const auto& entry : expected) want.push_back(entry.inode);
  EXPECT_EQ(got, want);
}

TEST(XattrPreview, TextAndHex) {
  // Control characters other than tab and newline, such as \r, make the text preview absent.
  EXPECT_EQ(xattr_preview_utf8("line\r\n"), std::nullopt);
  EXPECT_EQ(xattr_preview_utf8("a\tb\n"), "a\tb\n");
  std::string two_byte;
  for (int i = 0; i < 50; ++i) two_byte += "\xc3\xa9";
  // The preview keeps at most 96 bytes. With one leading "x", bytes 0..95 end halfway through a
  // two-byte é, so no preview is given. The 100-byte string alone cuts cleanly after 48 whole
  // characters.
  EXPECT_EQ(xattr_preview_utf8("x" + two_byte), std::nullopt);  // cut at 96 splits a character
  EXPECT_EQ(xattr_preview_utf8(two_byte)->size(), 96u);
  EXPECT_EQ(xattr_preview_utf8("\xc2\x85"), std::nullopt);  // U+0085 is a control character
  EXPECT_EQ(xattr_preview_utf8(""), "");
  // 40 input bytes give a 64-character hex preview, so the hex form is capped below the input
  // length. Empty input gives an empty preview.
  EXPECT_EQ(xattr_preview_hex(std::string(40, 'A')).size(), 64u);
  EXPECT_EQ(xattr_preview_hex(""), "");
}

TEST(VolumeView, ResolvesAndListsTheRealImage) {
  // The root entry takes the volume's name and inode 2.
  VANDREL_FIXTURE_OR_SKIP(image, "apfs/dfvfs-apfs.raw");
  const auto volume = open_first_volume(image);
  ASSERT_TRUE(volume);
  const auto root = volume->stat("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->entry.name, "apfs_test");
  EXPECT_EQ(root->entry.inode, 2u);

  // A case-insensitive volume: paths come back in the stored spelling.
  const auto listing = volume->list_dir("/A_DIRECTORY/");
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), 3u);
  EXPECT_EQ((*listing)[0].path, "/a_directory/a_file");
  EXPECT_EQ((*listing)[0].inode, 17u);
  EXPECT_EQ((*listing)[0].size_bytes, 53u);
  // Listings leave xattr_count at 0 for plain files, while stat reads the attributes and reports 1
  // for the same file.
  EXPECT_EQ((*listing)[0].xattr_count, 0u);  // attributes are not read for plain files in listings

  const auto file = volume->stat("a_directory/a_file");
  ASSERT_TRUE(file);
  ASSERT_EQ(file->xattrs.size(), 1u);
  EXPECT_EQ(file->xattrs[0].name, "myxattr");
  EXPECT_TRUE(file->xattrs[0].is_inline);
  EXPECT_EQ(file->entry.xattr_count, 1u);
  ASSERT_EQ(file->extents.size(), 1u);
  EXPECT_EQ(file->extents[0].length_bytes, 4096u);

  const auto link = volume->stat("/a_link");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->entry.kind, FileKind::symlink);
  EXPECT_EQ(link->entry.symlink_target, "a_directory/another_file");
  EXPECT_EQ(link->entry.permissions.front(), 'l');

  // Listing a file is reported as "Not a directory". Walking through a file as if it were a
  // folder, or asking for an inode that is absent, reports path-not-found instead.
  EXPECT_EQ(testing::failure_of(volume->list_dir("/passwords.txt")).message(), "Not a directory: /passwords.txt");
  EXPECT_EQ(testing::failure_of(volume->stat("/passwords.txt/x")).message(),
            "Path not found in APFS volume: /passwords.txt/x");
  EXPECT_EQ(testing::failure_of(volume->tree().read_inode(9999)).message(),
            "Path not found in APFS volume: inode 9999");
}

// Nodes read one after another in the order they lie on disk are read ahead
// in runs of pages: a folder of many files lists from far fewer requests
// than the pages it reads, and lists whole, its inodes found along the
// leaves as from the root.
TEST(VolumeView, ReadsNodesAheadInDiskOrder) {
  // Six hundred files spread the folder's records over many leaf nodes.
  const testing::TempDir dir;
  nlohmann::json entries = nlohmann::json::array({test::entry("/many", "directory")});
  for (int i = 0; i < 600; ++i) entries.push_back(test::entry(fmt::format("/many/file{:03}", i), "file", "x"));
  const auto image = test::write_fixture_image(dir, "many", test::one_volume(entries));
  ASSERT_TRUE(image);
  const auto inner = std::make_shared<testing::MemoryReader>(testing::read_file(*image));
  const auto container = ApfsContainer::open(block::CachedBlockReader::create(inner));
  ASSERT_TRUE(container) << container.error().message();
  const auto volume = (*container)->open_volume(0);
  ASSERT_TRUE(volume) << volume.error().message();
  // Reads made while opening the container and volume are cleared, so only the listing and inode
  // lookups below are counted.
  inner->clear_reads();
  const auto listing = (*volume)->list_dir("/many");
  ASSERT_TRUE(listing) << listing.error().message();
  ASSERT_EQ(listing->size(), 600u);
  EXPECT_EQ(listing->back().path, "/many/file599");
  // Each inode found along the leaves is the one a search from the root finds.
  for (const FileEntry& entry : *listing) {
    const auto inode = (*volume)->tree().read_inode(entry.inode);
    ASSERT_TRUE(inode) << entry.path;
    EXPECT_EQ(entry.mode, inode->mode) << entry.path;
    EXPECT_EQ(entry.private_id, inode->private_id) << entry.path;
    EXPECT_EQ(entry.size_bytes, 1u) << entry.path;
  }
  // Each recorded read is spread over the 4096-byte pages it touches. For example, offset 8192
  // with length 12288 covers pages 2, 3 and 4.
  std::set<std::uint64_t> pages;
  for (const auto& read : inner->reads())
    for (std::uint64_t page = read.offset / 4096; page * 4096 < read.offset + read.length; ++page) pages.insert(page);
  EXPECT_GT(pages.size(), 20u);
  // Fewer than half as many requests as distinct pages means requests average more than two pages
  // each, which shows the read-ahead at work.
  EXPECT_LT(inner->reads().size() * 2, pages.size());
}

TEST(VolumeView, CaseSensitivityFollowsTheVolume) {
  VANDREL_GZ_FIXTURE_OR_SKIP(insensitive, "apfs/dissect-case_insensitive.bin.gz");
  VANDREL_GZ_FIXTURE_OR_SKIP(sensitive, "apfs/dissect-case_sensitive.bin.gz");
  const auto ci = open_first_volume(insensitive);
  const auto cs = open_first_volume(sensitive);
  ASSERT_TRUE(ci && cs);
  // On the case-insensitive volume, the answer's second part is the path in its stored spelling.
  const auto found = ci->resolve_path("/DIR/File");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->second, "/dir/file");
  EXPECT_EQ(ci->resolve_path("/CASE_FOLDING_\xc2\xb5")->second, "/case_folding_\xc2\xb5");
  // Lower-casing is not folding: capital mu lowers to mu, not to the micro sign.
  EXPECT_EQ(testing::failure_of(ci->resolve_path("/CASE_FOLDING_\xce\x9c")).kind, ApfsErrorKind::path_not_found);
  // The case-sensitive volume needs the exact stored case.
  EXPECT_EQ(testing::failure_of(cs->resolve_path("/DIR/File")).message(), "Path not found in APFS volume: /DIR/File");
  EXPECT_EQ(cs->resolve_path("/dir/file")->second, "/dir/file");

  // Compressed files list with the size and label of their header.
  const auto listing = ci->list_dir("/dir");
  ASSERT_TRUE(listing);
  const auto lzvn = std::find_if(listing->begin(), listing->end(),
                                 [](const FileEntry& e) { return e.name == "compressed-lzvn-xattr"; });
  ASSERT_NE(lzvn, listing->end());
  EXPECT_TRUE(lzvn->is_compressed);
  EXPECT_EQ(lzvn->compression_label, "LZVN (inline)");
  // The reported size comes from the compression header, not from the stored data stream.
  EXPECT_EQ(lzvn->size_bytes, 116u);
}

TEST(VolumeView, LockedVolumeRefusesPaths) {
  VANDREL_GZ_FIXTURE_OR_SKIP(image, "apfs/dissect-encrypted.bin.gz");
  const auto session = ApfsSession::open(image);
  ASSERT_TRUE(session);
  // The summary shows the volume as encrypted but not unlocked, because the session was given no
  // key.
  const ContainerSummary summary = (*session)->container()->summary();
  ASSERT_EQ(summary.volumes.size(), 1u);
  EXPECT_TRUE(summary.volumes[0].is_encrypted);
  EXPECT_FALSE(summary.volumes[0].is_unlocked);
  const auto volume = (*session)->container()->open_volume(0);
  // Opening a locked volume succeeds. Only path operations are refused, with volume_locked.
  ASSERT_TRUE(volume);
  EXPECT_TRUE((*volume)->is_locked());
  EXPECT_EQ(testing::failure_of((*volume)->list_dir("/")), ApfsError::volume_locked());
  EXPECT_EQ(testing::failure_of((*volume)->stat("/anything")), ApfsError::volume_locked());
}

}  // namespace
}  // namespace vandrel::core
