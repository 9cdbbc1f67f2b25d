// The exact reply text of each record kind, from real images where the engine
// writes the record: key order, null against absent, enumeration texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "harness.h"
#include "reply_json.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

using testing::Harness;
using testing::quoted;

// The golden replies, one file per reply in tests/replies, each holding the reply's exact text
// and a line break; the page's type check reads the same files. A string "@NAME@" in a file
// stands for a value of this run (a path), filled in as a JSON string.
std::string golden(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> values = {}) {
  const std::filesystem::path file = std::filesystem::path(VANDREL_REPLY_GOLDEN_DIR) / (std::string(name) + ".json");
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << "golden reply " << file << " cannot be read";
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (text.ends_with('\n')) text.pop_back();
  for (const auto& [placeholder, value] : values) {
    const std::string marker = fmt::format("\"@{}@\"", placeholder);
    const auto at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << file << " has no " << marker;
    if (at != std::string::npos) text.replace(at, marker.size(), quoted(value));
  }
  return text;
}

TEST(ReplyJson, EngineRecordsFromARealImage) {
  VANDREL_FIXTURE_OR_SKIP(image, "apfs/dfvfs-apfs.raw");
  Harness harness;
  const struct {
    const char* command;
    std::string args;
    std::string golden;
  } cases[] = {
      {"open_apfs_source", R"({"path":)" + quoted(image) + "}", golden("open_apfs_source", {{"IMAGE", image}})},
      {"stat_apfs_entry", R"({"volumeIndex":0,"path":"/a_directory/a_file","snapshot":null})",
       golden("stat_apfs_entry")},
      {"list_apfs_dir", R"({"volumeIndex":0,"path":"/a_directory"})", golden("list_apfs_dir")},
      {"preview_apfs_file", R"({"volumeIndex":0,"path":"/a_directory/a_file","snapshot":null,"offset":0})",
       golden("preview_apfs_file")},
      {"verify_apfs_integrity", "{}", golden("verify_apfs_integrity")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(harness.call(c.command, c.args), (CommandReply{.ok = true, .text = c.golden}));
  }
  // A staged write answers with the overlay's summary, whose staging folder is made per run.
  const CommandReply created =
      harness.call("create_apfs_folder", R"({"volumeIndex":0,"parentPath":"/a_directory","name":"Yeni klasör"})");
  ASSERT_TRUE(created.ok) << created.text;
  const std::string staging = nlohmann::ordered_json::parse(created.text)["overlay"]["stagingDir"];
  EXPECT_EQ(created.text, golden("create_apfs_folder", {{"STAGING", staging}}));

  vandrel::testing::TempDir dest;
  const std::string copy = (dest / "copy.img").string();
  EXPECT_EQ(harness.call("clone_apfs_image", R"({"sourcePath":)" + quoted(image) + R"(,"destPath":)" + quoted(copy) +
                                                 R"(,"verifySha256":true})"),
            (CommandReply{.ok = true, .text = golden("clone_apfs_image", {{"IMAGE", image}, {"DESTINATION", copy}})}));
}

TEST(ReplyJson, VolumeReportsOfASnapshot) {
  const auto image = vandrel::testing::gunzipped_fixture("apfs/dissect-snapshot.bin.gz");
  if (!image) GTEST_SKIP() << "fixture apfs/dissect-snapshot.bin.gz not found";
  vandrel::testing::TempDir dest;
  Harness harness;
  harness.ok("open_apfs_source", R"({"path":)" + quoted(image->string()) + "}");
  EXPECT_EQ(harness.call("list_apfs_snapshots", R"({"volumeIndex":0})"),
            (CommandReply{.ok = true, .text = golden("list_apfs_snapshots")}));
  const CommandReply space =
      harness.call("analyze_apfs_space", R"({"volumeIndex":0,"startPath":"/","snapshot":"Snapshot 0"})");
  EXPECT_EQ(space, (CommandReply{.ok = true, .text = golden("analyze_apfs_space")}));
  // A share that is a whole number still reads as a floating-point number.
  EXPECT_NE(space.text.find(R"("percent":100.0)"), std::string::npos) << space.text;
  EXPECT_EQ(
      harness.call("export_apfs_path", R"({"volumeIndex":0,"apfsPath":"/file","destDir":)" +
                                           quoted(dest.path().string()) +
                                           R"(,"verifySha256":false,"snapshot":"Snapshot 7"})"),
      (CommandReply{.ok = true, .text = golden("export_apfs_path", {{"DESTINATION", (dest / "file").string()}})}));
}

TEST(ReplyJson, DiskDiscoveryReport) {
  block::DiskDiscoveryReport report;
  report.os = "linux";
  block::PhysicalDiskInfo disk;
  disk.identifier = "sdb";
  disk.device_path = "/dev/sdb";
  disk.model = "Kingston \"Data\\Traveler\"\n";
  disk.transport = "External";
  disk.size_bytes = UINT64_MAX;
  disk.is_removable = true;
  disk.has_apfs = true;
  disk.primary_volume_name = "";
  block::PhysicalPartitionInfo partition;
  partition.identifier = "sdb1";
  partition.device_path = "/dev/sdb1";
  partition.name = "Yedek Çalışma";
  partition.fs_type = "apfs";
  partition.size_bytes = 0;
  partition.mount_point = "/media/yedek";
  partition.is_apfs = true;
  disk.partitions.push_back(partition);
  report.disks.push_back(disk);
  EXPECT_EQ(json_text(report).value(), golden("discover_disks"));
}

}  // namespace
}  // namespace vandrel::app
