// The exact reply text of each record kind, from real images where the engine
// writes the record: key order, null against absent, enumeration texts.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "reply_json.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

using testing::Harness;
using testing::quoted;

constexpr std::string_view kOpenSummary =
    R"json({"sourcePath":"@IMAGE@","sourceKind":"raw","partitionMap":{"scheme":"raw-apfs","sectorSize":4096,"di)json"
    R"json(skGuid":null,"totalSizeBytes":4153344,"partitions":[{"index":0,"name":"APFS Container","typeGuid":"7)json"
    R"json(C3457EF-0000-11AA-AA11-00306543ECAC","typeLabel":"Apple APFS","uniqueGuid":"","startLba":0,"endLba":)json"
    R"json(1014,"offsetBytes":0,"sizeBytes":4153344,"isApfs":true}]},"selectedPartitionIndex":0,"container":{"u)json"
    R"json(uid":"D08A9FA0-D5A5-458B-813E-EBF9BF5D5338","blockSize":4096,"blockCount":1014,"totalBytes":4153344,)json"
    R"json("freeBytes":3702784,"usedBytes":450560,"latestXid":4,"checkpointCount":5,"hasKeylocker":false,"sourc)json"
    R"json(eKind":"raw","volumes":[{"index":0,"oid":1026,"name":"apfs_test","uuid":"458ED10D-8AC3-4AF1-8DFD-395)json"
    R"json(4D151A3F3","role":"None","isEncrypted":false,"isUnlocked":true,"isCaseInsensitive":true,"isSealed":f)json"
    R"json(alse,"usedBytes":49152,"quotaBytes":0,"reserveBytes":0,"numFiles":7,"numDirectories":2,"numSymlinks")json"
    R"json(:1,"numSnapshots":0,"formattedBy":"newfs_apfs (1933.61.1)","lastModIso":"2022-01-14T07:19:41.3062800)json"
    R"json(42+00:00"}]},"checkpoints":[{"blockPaddr":0,"xid":4,"checksumValid":true,"volumeCount":1,"isLatest":)json"
    R"json(false},{"blockPaddr":8,"xid":4,"checksumValid":true,"volumeCount":1,"isLatest":true},{"blockPaddr":6)json"
    R"json(,"xid":3,"checksumValid":true,"volumeCount":1,"isLatest":false},{"blockPaddr":4,"xid":2,"checksumVal)json"
    R"json(id":true,"volumeCount":1,"isLatest":false},{"blockPaddr":2,"xid":1,"checksumValid":true,"volumeCount)json"
    R"json(":0,"isLatest":false}]})json";
constexpr std::string_view kStatAFile =
    R"json({"entry":{"inode":17,"privateId":17,"name":"a_file","path":"/a_directory/a_file","kind":"file","size)json"
    R"json(Bytes":53,"allocedBytes":4096,"mode":33188,"permissions":"-rw-r--r--","uid":99,"gid":99,"createdIso")json"
    R"json(:"2022-01-14T07:19:41.197370938+00:00","modifiedIso":"2022-01-14T07:19:41.201997443+00:00","accessed)json"
    R"json(Iso":"2022-01-14T07:19:41.197370938+00:00","isCompressed":false,"compressionLabel":null,"symlinkTarg)json"
    R"json(et":null,"xattrCount":1},"nlinkOrChildren":1,"bsdFlags":0,"internalFlags":32768,"xattrs":[{"name":"m)json"
    R"json(yxattr","sizeBytes":21,"inline":true,"previewUtf8":"My extended attribute","previewHex":"4d792065787)json"
    R"json(4656e64656420617474726962757465"}],"extents":[{"logicalOffset":0,"lengthBytes":4096,"physBlock":93,")json"
    R"json(cryptoId":0}]})json";
constexpr std::string_view kListADirectory =
    R"json([{"inode":17,"privateId":17,"name":"a_file","path":"/a_directory/a_file","kind":"file","sizeBytes":5)json"
    R"json(3,"allocedBytes":4096,"mode":33188,"permissions":"-rw-r--r--","uid":99,"gid":99,"createdIso":"2022-0)json"
    R"json(1-14T07:19:41.197370938+00:00","modifiedIso":"2022-01-14T07:19:41.201997443+00:00","accessedIso":"20)json"
    R"json(22-01-14T07:19:41.197370938+00:00","isCompressed":false,"compressionLabel":null,"symlinkTarget":null)json"
    R"json(,"xattrCount":0},{"inode":23,"privateId":23,"name":"a_resourcefork","path":"/a_directory/a_resourcef)json"
    R"json(ork","kind":"file","sizeBytes":0,"allocedBytes":0,"mode":33188,"permissions":"-rw-r--r--","uid":99,")json"
    R"json(gid":99,"createdIso":"2022-01-14T07:19:41.232339577+00:00","modifiedIso":"2022-01-14T07:19:41.232913)json"
    R"json(251+00:00","accessedIso":"2022-01-14T07:19:41.232339577+00:00","isCompressed":false,"compressionLabe)json"
    R"json(l":null,"symlinkTarget":null,"xattrCount":0},{"inode":19,"privateId":19,"name":"another_file","path")json"
    R"json(:"/a_directory/another_file","kind":"file","sizeBytes":22,"allocedBytes":4096,"mode":33188,"permissi)json"
    R"json(ons":"-rw-r--r--","uid":99,"gid":99,"createdIso":"2022-01-14T07:19:41.217430182+00:00","modifiedIso")json"
    R"json(:"2022-01-14T07:19:41.220637293+00:00","accessedIso":"2022-01-14T07:19:41.217430182+00:00","isCompre)json"
    R"json(ssed":false,"compressionLabel":null,"symlinkTarget":null,"xattrCount":0}])json";

std::string with_image(std::string_view golden, const std::string& image) {
  std::string text(golden);
  text.replace(text.find("@IMAGE@"), 7, image);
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
      {"open_apfs_source", R"({"path":)" + quoted(image) + "}", with_image(kOpenSummary, image)},
      {"stat_apfs_entry", R"({"volumeIndex":0,"path":"/a_directory/a_file","snapshot":null})",
       std::string(kStatAFile)},
      {"list_apfs_dir", R"({"volumeIndex":0,"path":"/a_directory"})", std::string(kListADirectory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(harness.call(c.command, c.args), (CommandReply{.ok = true, .text = c.golden}));
  }
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

using Keys = std::vector<std::string>;

TEST(ReplyJson, VolumeReportsKeepTheirKeysInOrder) {
  const auto image = vandrel::testing::gunzipped_fixture("apfs/dissect-snapshot.bin.gz");
  if (!image) GTEST_SKIP() << "fixture apfs/dissect-snapshot.bin.gz not found";
  vandrel::testing::TempDir dest;
  Harness harness;
  harness.ok("open_apfs_source", R"({"path":)" + quoted(image->string()) + "}");
  const auto snapshots = harness.ok("list_apfs_snapshots", R"({"volumeIndex":0})");
  ASSERT_FALSE(snapshots.empty());
  EXPECT_EQ(keys_of(snapshots[0]),
            (Keys{"name", "xid", "extentrefTreeOid", "sblockOid", "createTimeIso", "changeTimeIso", "dataless"}));
  const auto space = harness.ok("analyze_apfs_space", R"({"volumeIndex":0,"startPath":"/","snapshot":"Snapshot 0"})");
  EXPECT_EQ(keys_of(space), (Keys{"rootPath", "totalBytes", "totalFiles", "totalDirs", "topFolders", "topFiles",
                                  "byExtension"}));
  ASSERT_FALSE(space["topFiles"].empty());
  EXPECT_EQ(keys_of(space["topFiles"][0]), (Keys{"path", "name", "sizeBytes", "fileCount", "percent"}));
  ASSERT_FALSE(space["byExtension"].empty());
  EXPECT_EQ(keys_of(space["byExtension"][0]), (Keys{"extension", "count", "totalBytes", "percent"}));
  // A share that is a whole number still reads as a floating-point number.
  EXPECT_NE(space.dump().find(R"("percent":100.0)"), std::string::npos) << space.dump();
  const auto exported = harness.ok("export_apfs_path", R"({"volumeIndex":0,"apfsPath":"/file","destDir":)" +
                                                           quoted(dest.path().string()) +
                                                           R"(,"verifySha256":false,"snapshot":"Snapshot 7"})");
  EXPECT_EQ(exported.dump(), R"({"filesExported":1,"dirsCreated":0,"symlinksExported":0,"bytesWritten":11,)"
                             R"("sha256":null,"destination":)" +
                                 quoted((dest / "file").string()) + R"(,"warnings":[]})");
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
  EXPECT_EQ(json_text(report).value(),
            R"json({"os":"linux","elevatedHint":null,"disks":[{"identifier":"sdb","devicePath":"/dev/sdb",)json"
            R"json("model":"Kingston \"Data\\Traveler\"\n","transport":"External","sizeBytes":18446744073709551615,)json"
            R"json("isInternal":false,"isRemovable":true,"isDiskImage":false,"isSynthesized":false,"hasApfs":true,)json"
            R"json("primaryMountPoint":null,"primaryVolumeName":"","partitions":[{"identifier":"sdb1",)json"
            R"json("devicePath":"/dev/sdb1","name":"Yedek Çalışma","fsType":"apfs","sizeBytes":0,)json"
            R"json("mountPoint":"/media/yedek","isApfs":true,"isEncrypted":false}]}]})json");
}

}  // namespace
}  // namespace vandrel::app
