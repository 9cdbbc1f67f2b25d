// Snapshots of a real volume made by macOS: 512 of them in a snapshot
// metadata tree of several levels, each with its own version of /file.
#include <gtest/gtest.h>

#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/memory_reader.h"

namespace vandrel::core {
namespace {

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

#define OPEN_SNAPSHOT_VOLUME_OR_SKIP(volume)                 \
  const auto volume = open_snapshot_volume();                \
  if (!volume && !::testing::Test::HasFailure())             \
    GTEST_SKIP() << "apfs/dissect-snapshot.bin.gz not found (fixtures absent)"; \
  ASSERT_TRUE(volume)

std::string text_of(const host::Buffer& bytes) { return std::string(host::as_chars(bytes)); }

TEST(Snapshots, RealVolumeListsEverySnapshotNewestFirst) {
  OPEN_SNAPSHOT_VOLUME_OR_SKIP(volume);
  ASSERT_NE(volume->superblock().snap_meta_tree_oid, 0u);
  const auto root = volume->read_fs_node(volume->superblock().snap_meta_tree_oid);
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->is_leaf()) << "the fixture's snapshot tree should have several levels";

  const std::vector<SnapshotInfo> snapshots = list_snapshots(*volume);
  ASSERT_EQ(snapshots.size(), 512u);
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(snapshots[i].name, fmt::format("Snapshot {}", 511 - i));
    if (i > 0) {
      EXPECT_LT(snapshots[i].xid, snapshots[i - 1].xid);
    }
    EXPECT_NE(snapshots[i].sblock_oid, 0u);
    EXPECT_TRUE(snapshots[i].create_time_iso && snapshots[i].create_time_iso->ends_with("+00:00"));
    EXPECT_FALSE(snapshots[i].dataless);
  }
  const auto json = json_of(snapshots.front());
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "xid", "extentrefTreeOid", "sblockOid", "createTimeIso",
                                            "changeTimeIso", "dataless"}));
}

TEST(Snapshots, EverySnapshotReadsAsItWas) {
  OPEN_SNAPSHOT_VOLUME_OR_SKIP(volume);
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
    EXPECT_EQ(text_of(*content), snapshot.name + "\n");
  }
  // The live view the snapshot views came from is unchanged.
  EXPECT_FALSE(volume->snapshot());
  EXPECT_GT(volume->xid(), list_snapshots(*volume).front().xid);
  EXPECT_FALSE(volume->stat("/file"));
}

TEST(Snapshots, NamesMatchExactly) {
  OPEN_SNAPSHOT_VOLUME_OR_SKIP(volume);
  for (const std::string name : {"snapshot 7", "Snapshot 7 ", " Snapshot 7", "Snapshot", "Snapshot 512", ""}) {
    SCOPED_TRACE(name);
    const auto view = at_snapshot(*volume, name);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().kind, ApfsErrorKind::path_not_found);
    EXPECT_EQ(view.error().message(), "Path not found in APFS volume: Snapshot '" + name + "'");
  }
}

}  // namespace
}  // namespace vandrel::core
