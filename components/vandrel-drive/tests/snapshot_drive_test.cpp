/*
 * Starts one WebDAV drive for each of three named snapshots of a fixture container, all through
 * one MountManager, and checks that each drive serves its own /file and lists it at the root. A
 * snapshot name that does not exist must be refused.
 */
#include <gtest/gtest.h>

#include "drive_test_support.h"
#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/drive/webdav_server.h"

namespace vandrel::drive {
namespace {

TEST(SnapshotDrive, ServesTheVolumeAsItWasAtTheSnapshot) {
  const auto image = testing::gunzipped_fixture("apfs/dissect-snapshot.bin.gz");
  if (!image) GTEST_SKIP() << "fixture apfs/dissect-snapshot.bin.gz not found";
  const auto session = core::ApfsSession::open(*image);
  ASSERT_TRUE(session) << session.error().message();
  const auto container = (*session)->container();
  MountManager manager;
  for (const char* name : {"Snapshot 0", "Snapshot 7", "Snapshot 511"}) {
    SCOPED_TRACE(name);
    auto started = manager.start_webdav(container, 0, std::string(name), 0, false);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->info.snapshot_name, name);
    // Each snapshot's /file holds its own name and a newline, so a drive serving the wrong
    // snapshot fails here.
    EXPECT_EQ(test::get(started->info.port, "/file").body, std::string(name) + "\n");
    const test::Reply listing = test::http_exchange(started->info.port, "PROPFIND / HTTP/1.1\r\n\r\n");
    EXPECT_NE(listing.body.find("<D:href>/file</D:href>"), std::string::npos);
  }
  const auto live = container->open_volume(0);
  ASSERT_TRUE(live);
  // The refusal must carry the same message that core::at_snapshot gives for the live volume, and
  // the three drives started earlier stay listed.
  const auto missing = manager.start_webdav(container, 0, std::string("Snapshot 512"), 0, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), core::at_snapshot(**live, "Snapshot 512").error().message());
  EXPECT_EQ(manager.list_webdav().size(), 3u);
}

}  // namespace
}  // namespace vandrel::drive
