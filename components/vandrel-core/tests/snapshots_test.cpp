// Snapshots of a real volume made by macOS (512 of them in a snapshot
// metadata tree of several levels, each with its own version of /file), and of
// volumes written by the fixture writer, whole and damaged in every way the
// listing and the views must survive.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "vandrel/core/features/search.h"
#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/testing/digest.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/memory_reader.h"
#include "written_volume.h"

namespace vandrel::core {
namespace {

// Returns nullptr without a failure when the fixture is missing, and records a failure when it is
// present but will not open.
std::shared_ptr<ApfsVolume> open_snapshot_volume() {
  const auto path = testing::gunzipped_fixture("apfs/dissect-snapshot.bin.gz");
  if (!path) return nullptr;
  auto container = ApfsContainer::open(std::make_shared<testing::MemoryReader>(testing::read_file(*path)));
  EXPECT_TRUE(container) << (container ? "" : container.error().message());
  if (!container) return nullptr;
  auto volume = (*container)->open_volume(0);
  EXPECT_TRUE(volume) << (volume ? "" : volume.error().message());
  return volume ? *volume : nullptr;
}

// Skips only when the fixture is absent; an open error has already recorded a failure, so the
// assertion fails instead. It declares a const local, so it is used once per scope.
#define OPEN_SNAPSHOT_VOLUME_OR_SKIP(volume)                                    \
  const auto volume = open_snapshot_volume();                                   \
  if (!volume && !::testing::Test::HasFailure())                                \
    GTEST_SKIP() << "apfs/dissect-snapshot.bin.gz not found (fixtures absent)"; \
  ASSERT_TRUE(volume)

std::string text_of(const host::Buffer& bytes) { return std::string(host::as_chars(bytes)); }

TEST(Snapshots, RealVolumeListsEverySnapshotNewestFirst) {
  OPEN_SNAPSHOT_VOLUME_OR_SKIP(volume);
  ASSERT_NE(volume->superblock().snap_meta_tree_oid, 0u);
  const auto root = volume->tree().read_fs_node(volume->superblock().snap_meta_tree_oid);
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->is_leaf()) << "the fixture's snapshot tree should have several levels";

  const std::vector<SnapshotInfo> snapshots = list_snapshots(*volume);
  ASSERT_EQ(snapshots.size(), 512u);
  // Newest first: index i holds "Snapshot 511-i", and transaction ids strictly fall down the list.
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(snapshots[i].name, fmt::format("Snapshot {}", 511 - i));
    if (i > 0) {
      EXPECT_LT(snapshots[i].xid, snapshots[i - 1].xid);
    }
    EXPECT_NE(snapshots[i].sblock_oid, 0u);
    // Every snapshot has a creation time rendered in UTC, and none is dataless.
    EXPECT_TRUE(snapshots[i].create_time_iso && snapshots[i].create_time_iso->ends_with("+00:00"));
    EXPECT_FALSE(snapshots[i].dataless);
  }
}

TEST(Snapshots, EverySnapshotReadsAsItWas) {
  OPEN_SNAPSHOT_VOLUME_OR_SKIP(volume);
  // /file exists only in snapshots, so the live tree lacks it.
  EXPECT_EQ(volume->stat("/file").error().message(), "Path not found in APFS volume: /file");
  for (const SnapshotInfo& snapshot : list_snapshots(*volume)) {
    SCOPED_TRACE(snapshot.name);
    const auto view = at_snapshot(*volume, snapshot.name);
    ASSERT_TRUE(view) << view.error().message();
    EXPECT_EQ((*view)->xid(), snapshot.xid);
    ASSERT_TRUE((*view)->snapshot());
    EXPECT_EQ((*view)->snapshot()->name, snapshot.name);
    const auto content = (*view)->read_file_all("/file");
    ASSERT_TRUE(content) << content.error().message();
    // Each snapshot's /file holds its own name and a newline, so a view that read another
    // transaction's tree fails here.
    EXPECT_EQ(text_of(*content), snapshot.name + "\n");
  }
  // The live view the snapshot views came from is unchanged.
  EXPECT_FALSE(volume->snapshot());
  // The live transaction is newer than the newest snapshot.
  EXPECT_GT(volume->xid(), list_snapshots(*volume).front().xid);
  EXPECT_FALSE(volume->stat("/file"));
}

TEST(Snapshots, NamesMatchExactly) {
  OPEN_SNAPSHOT_VOLUME_OR_SKIP(volume);
  // Wrong case, a trailing or leading space, a prefix, a number past the last snapshot and the
  // empty name are all refused; the message quotes the name as given.
  for (const std::string name : {"snapshot 7", "Snapshot 7 ", " Snapshot 7", "Snapshot", "Snapshot 512", ""}) {
    SCOPED_TRACE(name);
    const auto view = at_snapshot(*volume, name);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().kind, ApfsErrorKind::path_not_found);
    EXPECT_EQ(view.error().message(), "Path not found in APFS volume: Snapshot '" + name + "'");
  }
}

// Files are added, changed and deleted between the snapshots; each snapshot's
// superblock copy carries a name of its own, so a view shows whether it took
// that superblock. Small nodes give the snapshot tree several levels.
nlohmann::json snapshot_description() {
  using test::entry;
  const auto volume = [](std::string name, nlohmann::json entries, nlohmann::json snapshots) {
    return nlohmann::json{
        {"name", std::move(name)}, {"entries", std::move(entries)}, {"snapshots", std::move(snapshots)}};
  };
  const auto snapshot = [](std::string name, nlohmann::json entries) {
    // Each snapshot gets its own volume name, which a view's root shows only if the view took that
    // snapshot's superblock.
    return nlohmann::json{{"name", name}, {"volumeName", "Name at " + name}, {"entries", std::move(entries)}};
  };
  nlohmann::json zero = snapshot("Zero", nlohmann::json::array({entry("/a.txt", "file", "three")}));
  // Zero has zero creation and change times and is dataless, so the listing gives no times for it.
  zero["createTimeNs"] = 0;
  zero["changeTimeNs"] = 0;
  zero["dataless"] = true;
  // A fanout of 3 keeps nodes small so the trees get several levels; a second volume with no
  // snapshots shares the image.
  return nlohmann::json{
      {"seed", 21},
      {"fsFanout", 3},
      {"volumes",
       {volume(
            "Live", {entry("/a.txt", "file", "live"), entry("/new", "directory"), entry("/new/b.txt", "file", "bee")},
            {snapshot("Before", {entry("/a.txt", "file", "one"), entry("/gone.txt", "file", "bye")}),
             snapshot("Middle",
                      {entry("/a.txt", "file", "two"), entry("/new", "directory"), entry("/new/b.txt", "file", "b")}),
             std::move(zero)}),
        volume("Other", {entry("/o", "file", "other")}, nlohmann::json::array())}}};
}

// Every entry of a view: (kind, size, digest of a file) by path.
std::map<std::string, std::string> tree_of(const ApfsVolume& view) {
  std::map<std::string, std::string> tree;
  // Limit 5000 so the walk is not cut at the default 500.
  const auto found = search(view, "/", SearchQuery{.limit = 5000});
  EXPECT_TRUE(found) << (found ? "" : found.error().message());
  if (!found) return tree;
  for (const FileEntry& entry : *found) {
    std::string digest;
    // Only files are read and hashed; folders and links get an empty digest.
    if (entry.kind == FileKind::file) {
      const auto data = view.read_file_all(entry.path);
      EXPECT_TRUE(data) << entry.path;
      if (data) digest = testing::sha256_hex(*data);
    }
    // Same "kind size digest" text as the manifest overload builds, so the two maps compare
    // directly.
    tree[entry.path] = fmt::format("{} {} {}", file_kind_text(entry.kind), entry.size_bytes, digest);
  }
  return tree;
}

std::map<std::string, std::string> tree_of(const nlohmann::json& manifest_entries) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : manifest_entries) {
    const std::string kind = entry["kind"];
    // Directories take size 0 and a null sha256 an empty digest, as a view reports for them.
    tree[entry["path"]] = fmt::format("{} {} {}", kind, kind == "directory" ? 0 : entry["size"].get<std::uint64_t>(),
                                      entry["sha256"].is_null() ? "" : entry["sha256"].get<std::string>());
  }
  return tree;
}

TEST(SnapshotFixtures, ListsAndViewsOfWholeAndDamagedTrees) {
  const testing::TempDir dir;
  const nlohmann::json description = snapshot_description();
  // The whole image is written once; each mutation below writes a fresh image from the same
  // description.
  const auto image = test::write_fixture_image(dir, "snapshots", description);
  ASSERT_TRUE(image);
  const auto manifest =
      nlohmann::json::parse(std::string(host::as_chars(testing::read_file(image->string() + ".manifest.json"))));
  const nlohmann::json& manifest_volume = manifest["volumes"][0];
  std::map<std::string, nlohmann::json> snapshot_trees;  // by snapshot name
  for (const auto& snapshot : manifest_volume["snapshots"]) snapshot_trees[snapshot["name"]] = snapshot["entries"];
  ASSERT_EQ(snapshot_trees.size(), 3u);

  // One listed snapshot: its name, transaction, the name of the superblock
  // its view reads with, and the snapshot whose tree the view shows.
  struct Listed {
    std::string name;
    std::uint64_t xid;
    std::string root_name;
    std::string tree;
  };
  struct Case {
    std::string mutation;
    std::vector<Listed> listed;
  };
  // Xids 1, 2, 3 follow creation order, and the listing is newest first.
  const std::vector<Listed> whole{{"Zero", 3, "Name at Zero", "Zero"},
                                  {"Middle", 2, "Name at Middle", "Middle"},
                                  {"Before", 1, "Name at Before", "Before"}};
  // Without a usable superblock copy a view keeps the live one, and still
  // reads the tree of its transaction.
  const std::vector<Listed> live_superblock{
      {"Zero", 3, "Live", "Zero"}, {"Middle", 2, "Live", "Middle"}, {"Before", 1, "Live", "Before"}};
  // An empty listing means the damage hides every snapshot; listing returns nothing rather than
  // failing. With equal xids, Middle lists after Before and shows Before's tree; a short record
  // drops Middle.
  const Case cases[] = {
      {"", whole},
      {"no-snapshot-tree", {}},
      {"snapshot-child-checksum", {}},
      {"snapshot-tree-cycle", {}},
      // Equal transactions keep the tree's order; both read that transaction's tree.
      {"snapshot-equal-xids",
       {{"Zero", 3, "Name at Zero", "Zero"},
        {"Before", 1, "Name at Before", "Before"},
        {"Middle", 1, "Name at Middle", "Before"}}},
      {"snapshot-short-record", {{"Zero", 3, "Name at Zero", "Zero"}, {"Before", 1, "Name at Before", "Before"}}},
      {"snapshot-sblock-zero", live_superblock},
      {"snapshot-sblock-free", live_superblock},
      // A valid superblock of another volume must not become this volume's.
      {"snapshot-sblock-foreign", live_superblock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mutation.empty() ? "whole" : c.mutation);
    const auto path = c.mutation.empty() ? image : test::write_fixture_image(dir, "snapshots", description, c.mutation);
    ASSERT_TRUE(path);
    const auto live = test::open_image_volume(*path);
    ASSERT_TRUE(live);
    const std::vector<SnapshotInfo> snapshots = list_snapshots(*live);
    ASSERT_EQ(snapshots.size(), c.listed.size());
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
      const Listed& expected = c.listed[i];
      SCOPED_TRACE(expected.name);
      EXPECT_EQ(snapshots[i].name, expected.name);
      EXPECT_EQ(snapshots[i].xid, expected.xid);
      // Only Zero is dataless and lacks its times, whatever the mutation.
      EXPECT_EQ(snapshots[i].dataless, expected.name == "Zero");
      EXPECT_EQ(snapshots[i].create_time_iso.has_value(), expected.name != "Zero");
      EXPECT_EQ(snapshots[i].change_time_iso.has_value(), expected.name != "Zero");
      const auto view = at_snapshot(*live, expected.name);
      ASSERT_TRUE(view) << view.error().message();
      EXPECT_EQ((*view)->xid(), expected.xid);
      const auto root = (*view)->stat("/");
      ASSERT_TRUE(root) << root.error().message();
      // The root's name is the volume name of the superblock the view took.
      EXPECT_EQ(root->entry.name, expected.root_name);
      // The tree must match the manifest of the snapshot named in tree, which differs from name
      // when xids collide.
      EXPECT_EQ(tree_of(**view), tree_of(snapshot_trees[expected.tree]));
    }
    if (c.listed.empty()) {
      // With nothing listed, a name that exists in the whole image is not found either.
      EXPECT_EQ(at_snapshot(*live, "Before").error().message(), "Path not found in APFS volume: Snapshot 'Before'");
    }
    // The live view is untouched by it all.
    EXPECT_EQ(tree_of(*live), tree_of(manifest_volume["entries"]));
  }
}

}  // namespace
}  // namespace vandrel::core
