/*
 * Tests how a SafeOverlay lays its staged changes over directory listings, summarises them, and
 * writes them out to a host folder. Listings come either from hand-built FileEntry vectors or from
 * a real APFS fixture image opened through open_container. Each test stages writes, deletions, new
 * folders, renames and transfers in an overlay that lives inside a TempDir. It then compares
 * merge_dir_entries, summary or apply_to_host_dir against expected values, rendering listings as
 * text with shown. Tests that need the fixture image go through VANDREL_FIXTURE_OR_SKIP.
 */
#include <gtest/gtest.h>

#include "overlay_test_support.h"
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "vandrel/app/overlay/safe_overlay.h"
#include "vandrel/block/open_source.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/testing/digest.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Opening the image as a block source and then as a container can each fail, and both failures
// collapse to nullptr, so callers only ASSERT_TRUE the pointer.
std::shared_ptr<core::ApfsContainer> open_container(const fs::path& image) {
  auto reader = block::open_source(image);
  if (!reader) return nullptr;
  auto container = core::ApfsContainer::open(*reader);
  return container ? *container : nullptr;
}

// name, kind, label of each entry, in order.
std::vector<std::string> shown(const std::vector<core::FileEntry>& entries) {
  // Each entry becomes "path kind label size", using "d" only for directories and "-" when there
  // is no compression label; a staged 6-byte "/d/a" reads "/d/a - Overlay (modified) 6".
  std::vector<std::string> out;
  for (const core::FileEntry& e : entries)
    out.push_back(fmt::format("{} {} {} {}", e.path, e.kind == core::FileKind::directory ? "d" : "-",
                              e.compression_label.value_or("-"), e.size_bytes));
  return out;
}

// A listing that names a path twice (a damaged folder can) shows it once, in
// its first place with its last value; staged files replace listed entries
// in their place, deleted ones go, and long and short paths alike.
TEST(OverlayMerge, MergesInPlaceKeepingFirstPlaces) {
  // name is the text after the last slash: "/d/a" gives "a". When there is no slash, rfind's npos
  // plus one wraps to 0 and the whole path is kept.
  const auto entry = [](std::string path, core::FileKind kind, std::uint64_t size) {
    core::FileEntry e;
    e.name = path.substr(path.rfind('/') + 1);
    e.path = std::move(path);
    e.kind = kind;
    e.size_bytes = size;
    return e;
  };
  // A 40-character name, so merging is checked on a path longer than the one-letter ones.
  const std::string long_name = "/d/" + std::string(40, 'x');
  // "/d/a" and long_name each appear twice with different sizes; "/d/gone" is deleted below, so it
  // must drop out.
  std::vector<core::FileEntry> listing{
      entry("/d/a", core::FileKind::file, 1),    entry(long_name, core::FileKind::file, 2),
      entry("/d/a", core::FileKind::file, 3),    entry("/d/gone", core::FileKind::file, 4),
      entry(long_name, core::FileKind::file, 5), entry("/d/z", core::FileKind::directory, 6)};
  TempDir temp;
  auto overlay = make_overlay(temp);
  // The folder is created so that the later staging below "/d" has a parent.
  ASSERT_TRUE(overlay->create_dir("/", "d"));
  ASSERT_TRUE(overlay->delete_entry("/d/gone"));
  // "staged" is 6 bytes, so the merged "/d/a" shows size 6 instead of the listed 1 or 3.
  ASSERT_TRUE(overlay->write_file("/d/a", bytes_of("staged"), "modified"));
  ASSERT_TRUE(overlay->create_dir("/d", "new"));
  // Both folders come ahead of both files. "/d/a" appears once, with the staged size and label.
  // long_name appears once with its last listed size, 5. "/d/gone" is absent.
  EXPECT_EQ(shown(overlay->merge_dir_entries("/d", std::move(listing))),
            (std::vector<std::string>{"/d/new d Overlay (+Yeni) 0", "/d/z d - 6", "/d/a - Overlay (modified) 6",
                                      long_name + " - - 5"}));
}

TEST(OverlayMerge, LaysStagedChangesOverRealListings) {
  // The fixture names an image file; the test is skipped when it is not available.
  VANDREL_FIXTURE_OR_SKIP(image, "apfs/dfvfs-apfs.raw");
  const auto container = open_container(image);
  ASSERT_TRUE(container);
  auto volume = container->open_volume(0);
  ASSERT_TRUE(volume);
  // Both listings are read before any staging, so the overlay alone has to account for every
  // difference in the merged output.
  auto root = (*volume)->list_dir("/");
  auto folder = (*volume)->list_dir("/a_directory");
  ASSERT_TRUE(root && folder);

  TempDir temp;
  auto overlay = make_overlay(temp);
  // "staged!" is 7 bytes, which is the size the merged root shows for "/passwords.txt".
  ASSERT_TRUE(overlay->write_file("/passwords.txt", bytes_of("staged!"), "modified"));
  ASSERT_TRUE(overlay->create_dir("/", "New"));
  ASSERT_TRUE(overlay->create_dir("/", ".fseventsd"));  // the volume's own folder stays unmarked
  ASSERT_TRUE(overlay->write_file("/New/inner.txt", bytes_of("deep"), "added"));  // not a child of "/"
  ASSERT_TRUE(overlay->write_file("/b.txt", bytes_of("b"), "added"));
  // The deletion hides the real folder from the root listing and hides its contents from its own
  // listing.
  ASSERT_TRUE(overlay->delete_entry("/a_directory"));
  // Staged inside a deleted folder: the merged listing at 129 stays empty, so the file stays
  // hidden while its parent is deleted.
  ASSERT_TRUE(overlay->write_file("/a_directory/hidden.txt", bytes_of("h"), "added"));

  // "/a_directory" is gone from the root. "/New/inner.txt" is not listed because it is not a
  // direct child. "/.fseventsd" keeps the "-" label because the volume already has it.
  EXPECT_EQ(shown(overlay->merge_dir_entries("/", *root)),
            (std::vector<std::string>{"/.fseventsd d - 0", "/New d Overlay (+Yeni) 0", "/a_link - - 0",
                                      "/b.txt - Overlay (added) 1", "/passwords.txt - Overlay (modified) 7"}));
  EXPECT_TRUE(overlay->merge_dir_entries("/a_directory", *folder).empty());
  // The spelling "New/" is normalised to "/New". The listing is empty because the folder exists
  // only in the overlay, and the 4 bytes of "deep" give the size.
  EXPECT_EQ(shown(overlay->merge_dir_entries("New/", {})),
            (std::vector<std::string>{"/New/inner.txt - Overlay (added) 4"}));

  const auto merged = overlay->merge_dir_entries("/", *root);
  const auto created = std::find_if(merged.begin(), merged.end(), [](const auto& e) { return e.name == "New"; });
  ASSERT_NE(created, merged.end());
  // A folder created in the overlay has mode 0755 and a matching permission string. Its
  // modification time is written with a UTC offset, and it has no creation time.
  EXPECT_EQ(created->mode, 0755);
  EXPECT_EQ(created->permissions, "drwxr-xr-x");
  ASSERT_TRUE(created->modified_iso);
  EXPECT_TRUE(created->modified_iso.text()->ends_with("+00:00")) << *created->modified_iso.text();
  EXPECT_FALSE(created->created_iso);

  // Restoring the folder brings its volume entries back.
  ASSERT_TRUE(overlay->create_dir("/", "a_directory"));
  // Recreating the folder brings back every volume entry plus the hidden.txt staged while it was
  // deleted, hence the extra one.
  EXPECT_EQ(overlay->merge_dir_entries("/a_directory", *folder).size(), folder->size() + 1);
}

TEST(OverlaySummary, OrderOfTheChanges) {
  TempDir temp;
  auto overlay = make_overlay(temp);
  // Staging folder text is taken first, so both expected summaries can use it.
  const std::string dir = overlay->staging_dir().string();
  // A fresh overlay reports itself inactive with no changes.
  EXPECT_EQ(overlay->summary(),
            (OverlaySummary{.active = false, .staging_dir = dir, .change_count = 0, .changes = {}}));

  ASSERT_TRUE(overlay->create_dir("/", "a"));
  ASSERT_TRUE(overlay->delete_entry("/a"));
  // The deleted "/a" and the new "/a" collapse into a single "mkdir" change.
  ASSERT_TRUE(overlay->create_dir("/", "a"));  // "mkdir" again: leaves the deleted set
  ASSERT_TRUE(overlay->delete_entry("/a b"));
  // "12345" is 5 bytes, the size carried by the renamed change.
  ASSERT_TRUE(overlay->write_file("/a/b", bytes_of("12345"), "modified"));
  // The rename produces two changes: a deletion of the old path and a "renamed" entry that records
  // its source "/a/b".
  ASSERT_TRUE(overlay->rename_entry("/a/b", "c \"q\"", std::nullopt, false));
  // Two rounds of create and delete of "/z" end up as a single "deleted" change.
  ASSERT_TRUE(overlay->create_dir("/", "z"));
  ASSERT_TRUE(overlay->delete_entry("/z"));
  ASSERT_TRUE(overlay->create_dir("/", "z"));
  ASSERT_TRUE(overlay->delete_entry("/z"));
  const auto summary = overlay->summary();
  EXPECT_TRUE(summary.active);
  EXPECT_EQ(summary.change_count, summary.changes.size());
  // Changes are sorted by path bytes. A space (0x20) sorts before "/" (0x2F), so "/a" comes first,
  // then "/a b", then "/a/b" and "/a/c \"q\"", then "/z".
  EXPECT_EQ(summary, (OverlaySummary{.active = true,
                                     .staging_dir = dir,
                                     .change_count = 5,
                                     .changes = {{"/a", "mkdir", 0, std::nullopt},
                                                 {"/a b", "deleted", 0, std::nullopt},
                                                 {"/a/b", "deleted", 0, std::nullopt},
                                                 {"/a/c \"q\"", "renamed", 5, "/a/b"},
                                                 {"/z", "deleted", 0, std::nullopt}}}));
  // One path both created and deleted: "mkdir" first.
  ASSERT_TRUE(overlay->create_dir("/", "m"));
  // Renaming a folder (last argument true) leaves "/m" deleted. Creating it again and renaming it
  // again leaves the path both created and deleted.
  ASSERT_TRUE(overlay->rename_entry("/m", "n", std::nullopt, true));
  ASSERT_TRUE(overlay->create_dir("/", "m"));
  ASSERT_TRUE(overlay->rename_entry("/m", "o", std::nullopt, true));
  std::vector<std::string> for_m;
  for (const auto& change : overlay->summary().changes)
    if (change.path == "/m") for_m.push_back(change.action);
  EXPECT_EQ(for_m, (std::vector<std::string>{"mkdir", "deleted"}));
}

TEST(OverlayApply, WritesTheTreeAndNothingOutside) {
  TempDir temp;
  auto overlay = make_overlay(temp);
  // 3 << 20 is 3,145,728 bytes.
  const host::Buffer big = bytes_of(std::string(3 << 20, 'q'));
  ASSERT_TRUE(overlay->create_dir("/", "empty"));
  ASSERT_TRUE(overlay->write_file("/docs/big.bin", big, "added"));
  // The trailing space is trimmed and the leading one kept, so the file lands at " note" (checked
  // at 203).
  ASSERT_TRUE(overlay->write_file("/ note ", bytes_of("n"), "modified"));
  ASSERT_TRUE(overlay->delete_entry("/gone"));

  TempDir out;
  // Neither folder exists yet; the apply has to create both levels.
  const fs::path dest = out / "new" / "dest";
  const auto count = overlay->apply_to_host_dir(dest);
  ASSERT_TRUE(count) << count.error();
  // The empty folder, big.bin and " note" make three; the deletion of "/gone" writes nothing and
  // is not counted.
  EXPECT_EQ(*count, 3u);
  EXPECT_TRUE(fs::is_directory(dest / "empty"));
  EXPECT_EQ(testing::sha256_hex(testing::read_file(dest / "docs" / "big.bin")), testing::sha256_hex(big));
  // Files written by the apply get mode 0600, whatever the tree.
  EXPECT_EQ(mode_of(dest / "docs" / "big.bin"), 0600u);
  EXPECT_EQ(mode_of(dest / " note"), 0600u);
  // A second apply to the same destination succeeds and reports the same count of 3.
  const auto again = overlay->apply_to_host_dir(dest);  // applying twice writes everything again
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 3u);

  // Links planted in the destination are neither followed nor replaced.
  TempDir victim;
  const fs::path trap = out / "trap";
  fs::create_directories(trap);
  // "docs" inside the destination points into the victim folder, so a write through it would land
  // in the victim.
  fs::create_directory_symlink(victim.path(), trap / "docs");
  fs::create_symlink(victim / "target", trap / " note");
  // With both links in place the apply fails.
  ASSERT_FALSE(overlay->apply_to_host_dir(trap));
  fs::remove(trap / "docs");
  // With the folder link removed the apply still fails, because the " note" link remains and is
  // named in the error.
  const auto refused = overlay->apply_to_host_dir(trap);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("symbolic link"), std::string::npos) << refused.error();
  // The victim folder stays empty and the " note" link is left in place, so neither link was
  // written through or replaced.
  EXPECT_TRUE(fs::is_empty(victim.path()));
  EXPECT_TRUE(fs::is_symlink(trap / " note"));

  // Only deletions staged: the folder is made and nothing is written.
  auto only_deleted = make_overlay(temp);
  // Only a deletion is staged, so the destination folder below is created but receives no entries.
  ASSERT_TRUE(only_deleted->delete_entry("/x"));
  const auto zero = only_deleted->apply_to_host_dir(out / "zero");
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0u);
  EXPECT_TRUE(fs::is_empty(out / "zero"));
}

}  // namespace
}  // namespace vandrel::app

namespace vandrel::app {
namespace {

TEST(OverlaySubtree, FoldersCarryTheirContentsIntoListingsAndApply) {
  VANDREL_FIXTURE_OR_SKIP(image, "apfs/dfvfs-apfs.raw");
  const auto container = open_container(image);
  ASSERT_TRUE(container);
  auto volume = container->open_volume(0);
  ASSERT_TRUE(volume);
  // Collects the folder's volume contents so that the rename below can carry them along.
  const auto subtree = collect_volume_subtree(**volume, 0, "/a_directory");
  ASSERT_TRUE(subtree) << subtree.error();

  TempDir temp;
  auto overlay = make_overlay(temp);
  ASSERT_TRUE(overlay->write_file("/a_directory/mine.txt", bytes_of("mine"), "modified"));
  ASSERT_TRUE(overlay->delete_entry("/a_directory/a_resourcefork"));
  // Passing the subtree lets the folder rename take the volume contents along; the result is the
  // new path.
  const auto renamed = overlay->rename_entry("/a_directory", "moved here", std::nullopt, true, &*subtree);
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(*renamed, "/moved here");
  const auto listed = (*volume)->list_dir("/a_directory");
  ASSERT_TRUE(listed);
  // Every volume entry except the deleted resource fork shows under the new folder, labelled
  // "renamed" with its volume size. The staged mine.txt is also labelled "renamed", with its 4
  // bytes.
  std::vector<std::string> expected;
  for (const core::FileEntry& entry : *listed)
    if (entry.name != "a_resourcefork")
      expected.push_back(fmt::format("/moved here/{} - Overlay (renamed) {}", entry.name, entry.size_bytes));
  expected.push_back("/moved here/mine.txt - Overlay (renamed) 4");
  // Sorting puts the expected text in the same order the merged listing yields for this folder.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown(overlay->merge_dir_entries("/moved here", {})), expected);
  // The old path lists nothing, even when given its real listing.
  EXPECT_TRUE(overlay->merge_dir_entries("/a_directory", *listed).empty());
  ASSERT_TRUE(overlay->staged_volume_file("/moved here/a_file"));
  // A carried volume file keeps its original volume path, so its bytes are read from the container
  // at apply time.
  EXPECT_EQ(overlay->staged_volume_file("/moved here/a_file")->path, "/a_directory/a_file");

  // A folder that exists only in the overlay is copied with what it holds.
  const auto copied = overlay->transfer_entry("/moved here", "/", "duplicate", std::nullopt, false);
  ASSERT_TRUE(copied) << copied.error();
  // Duplicating into "/" gives " copy" after the folder name.
  EXPECT_EQ(*copied, "/moved here copy");

  TempDir out;
  // Without a file reader the apply fails, because the volume-backed entries have no bytes to
  // write.
  ASSERT_FALSE(overlay->apply_to_host_dir(out / "no-reader"));
  const auto count = overlay->apply_to_host_dir(out / "dest", container_file_reader(container));
  ASSERT_TRUE(count) << count.error();
  // The original and the duplicate are both checked against the volume's bytes, the staged
  // mine.txt and the missing resource fork.
  for (const char* folder : {"moved here", "moved here copy"}) {
    for (const core::FileEntry& entry : *listed) {
      if (entry.name == "a_resourcefork") continue;
      const auto stored = (*volume)->read_file_all(entry.path);
      ASSERT_TRUE(stored);
      EXPECT_EQ(testing::read_file(out / "dest" / folder / entry.name), *stored) << folder << "/" << entry.name;
    }
    EXPECT_EQ(testing::read_file(out / "dest" / folder / "mine.txt"), bytes_of("mine"));
    EXPECT_FALSE(fs::exists(out / "dest" / folder / "a_resourcefork"));
  }
}

}  // namespace
}  // namespace vandrel::app
