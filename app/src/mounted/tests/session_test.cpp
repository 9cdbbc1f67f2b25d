/*
 * Tests turning a mounted source into a session, either a plain folder or a disk described by a
 * DiskDiscoveryReport, and the summary that session reports. Folder cases check naming, roles and
 * fixed placeholder values, and query_mount_stats is checked directly against statvfs. apfs_volume
 * and report_with build fake discovery reports whose mount points are real temporary folders, so
 * disk sources can be tested without real disks. The remaining tests cover volume order, the exact
 * refusal messages and volume indexes past the end.
 */
#include <sys/statvfs.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tree_builder.h"
#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

using testing::make_file;
using testing::open_mounted;
using vandrel::testing::TempDir;

TEST(MountedOpen, FolderSourcesAreOneVolume) {
  TempDir temp;
  std::filesystem::create_directories(temp / "Stuff");
  struct Case {
    std::string path;
    std::string name;
    std::string role;
  };
  // "/", "//" and "/." all give "Macintosh HD" with role System. A subfolder is named after its
  // last component, with a trailing slash ignored. "Stuff/.." expects "Macintosh HD" but role
  // Data.
  const Case cases[] = {
      {"/", "Macintosh HD", "System"},
      {"//", "Macintosh HD", "System"},
      {"/.", "Macintosh HD", "System"},
      {(temp / "Stuff").native(), "Stuff", "Data"},
      {(temp / "Stuff").native() + "/", "Stuff", "Data"},
      {(temp / "Stuff").native() + "/..", "Macintosh HD", "Data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto session = open_mounted(c.path);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->volumes().size(), 1u);
    const MountedVolumeEntry& volume = session->volumes()[0];
    EXPECT_EQ(volume.name, c.name);
    EXPECT_EQ(volume.role, c.role);
    // mount_point and source_path keep the text exactly as passed, without normalising it.
    EXPECT_EQ(volume.mount_point, c.path);
    EXPECT_EQ(volume.device_identifier, "");
    EXPECT_EQ(volume.uuid, "MOUNTED-APFS");

    const core::OpenedSourceSummary summary = session->summary();
    EXPECT_EQ(summary.source_path, c.path);
    EXPECT_EQ(summary.source_kind, "mounted-apfs");
    EXPECT_EQ(summary.selected_partition_index, 1u);
    EXPECT_TRUE(summary.checkpoints.empty());
    EXPECT_EQ(summary.container.uuid, "MOUNTED-APFS");
    EXPECT_EQ(summary.container.block_size, 4096u);
    ASSERT_EQ(summary.container.volumes.size(), 1u);
    const core::VolumeSummary& shown = summary.container.volumes[0];
    EXPECT_EQ(shown.oid, 1u);
    EXPECT_EQ(shown.name, c.name);
    EXPECT_TRUE(shown.is_unlocked);
    EXPECT_TRUE(shown.is_case_insensitive);
    EXPECT_EQ(shown.formatted_by, "macOS Mounted APFS");
    ASSERT_EQ(summary.partition_map.partitions.size(), 1u);
    const block::PartitionEntry& part = summary.partition_map.partitions[0];
    EXPECT_EQ(part.index, 1u);
    EXPECT_EQ(part.name, c.name);
    EXPECT_EQ(part.type_guid, "7C3457EF-0000-11AA-AA11-00306543ECAC");
    EXPECT_EQ(part.type_label, "Apple APFS (Mounted OS Volume)");
    EXPECT_EQ(part.unique_guid, "MOUNTED-APFS");
    // The block size is 4096, so end_lba is total_bytes >> 12; a 1 GiB total gives 262144.
    EXPECT_EQ(part.end_lba, summary.container.total_bytes >> 12);
    EXPECT_EQ(part.size_bytes, summary.container.total_bytes);
  }
}

TEST(MountedOpen, FolderStatsComeFromStatvfs) {
  TempDir temp;
  struct statvfs fs{};
  ASSERT_EQ(::statvfs(temp.path().c_str(), &fs), 0);
  // statvfs counts blocks in f_frsize units and falls back to f_bsize when that field is 0.
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  // Other programs (other tests among them) write to the same file system while this runs, so the
  // free space is compared within a margin; the size is fixed.
  constexpr std::uint64_t kMargin = 4ull << 30;
  const auto near = [&](std::uint64_t a, std::uint64_t b) { return (a > b ? a - b : b - a) <= kMargin; };
  const MountStats stats = query_mount_stats(temp.path());
  // The total must match exactly; the free space is compared with f_bavail, the space open to
  // unprivileged users.
  EXPECT_EQ(stats.total_bytes, fs.f_blocks * unit);
  ASSERT_TRUE(stats.free_bytes);
  EXPECT_LE(*stats.free_bytes, stats.total_bytes);
  EXPECT_TRUE(near(*stats.free_bytes, fs.f_bavail * unit));

  const auto session = open_mounted(temp.path());
  ASSERT_TRUE(session);
  const core::ContainerSummary container = session->summary().container;
  EXPECT_EQ(container.total_bytes, stats.total_bytes);
  ASSERT_TRUE(container.used_bytes);
  EXPECT_LE(*container.used_bytes, container.total_bytes);
  // Used space is derived as the total minus the free space, both in the summary and per volume.
  EXPECT_TRUE(near(*container.used_bytes, stats.total_bytes - *stats.free_bytes));
  EXPECT_TRUE(near(session->volumes()[0].used_bytes, stats.total_bytes - *stats.free_bytes));

  // Both a missing folder and a path with an embedded NUL report a total of 0 and no free space;
  // the second would name /tmp if it were cut at the NUL.
  for (const std::string& bad : {std::string("/no/such/folder"), std::string("/tmp\0x", 6)}) {
    const MountStats none = query_mount_stats(bad);
    EXPECT_EQ(none.total_bytes, 0u);
    EXPECT_FALSE(none.free_bytes);
  }
}

// A disk as discovery reports it, its volumes mounted on folders of a test.
block::PhysicalPartitionInfo apfs_volume(const std::string& id, const std::string& name,
                                         std::optional<std::string> mount, std::uint64_t size) {
  // Only "disk4s3" is marked encrypted, and each device path is "/dev/" plus the identifier.
  return block::PhysicalPartitionInfo{.identifier = id,
                                      .device_path = "/dev/" + id,
                                      .name = name,
                                      .fs_type = "apfs",
                                      .size_bytes = size,
                                      .mount_point = std::move(mount),
                                      .is_apfs = true,
                                      .is_encrypted = id == "disk4s3"};
}

// "disk1" comes first with no partitions, so matching has to go by identifier rather than take the
// first disk; disk4 is 1 TiB. Passing has_apfs false exercises the not-APFS refusal.
block::DiskDiscoveryReport report_with(std::vector<block::PhysicalPartitionInfo> partitions, bool has_apfs = true) {
  block::DiskDiscoveryReport report;
  block::PhysicalDiskInfo other;
  other.identifier = "disk1";
  other.device_path = "/dev/disk1";
  other.model = "Other";
  report.disks.push_back(other);
  block::PhysicalDiskInfo disk;
  disk.identifier = "disk4";
  disk.device_path = "/dev/disk4";
  disk.model = "Test Disk";
  disk.size_bytes = 1ull << 40;
  disk.has_apfs = has_apfs;
  disk.partitions = std::move(partitions);
  report.disks.push_back(disk);
  return report;
}

TEST(MountedOpen, DiskSourcesTakeTheMountedApfsVolumes) {
  TempDir temp;
  for (const char* folder : {"preboot", "data", "system", "user"}) std::filesystem::create_directories(temp / folder);
  make_file(temp / "not-a-folder");
  // The EFI partition is msdos and not APFS, so it appears in the partition map but never becomes
  // a volume.
  block::PhysicalPartitionInfo efi = apfs_volume("disk4s1", "EFI", std::nullopt, 1 << 20);
  efi.fs_type = "msdos";
  efi.is_apfs = false;
  // Helper volumes sort last, the system volume before its data, volumes of
  // the user's own first; the mount points are made up, as the order key
  // only reads their text.
  auto report = report_with({efi, apfs_volume("disk4s2", "Preboot", (temp / "preboot").native(), 100),
                             apfs_volume("disk4s3", "Data", (temp / "data").native(), 300),
                             apfs_volume("disk4s4", "Gone", (temp / "not-a-folder").native(), 5),
                             apfs_volume("disk4s5", "Unmounted", std::nullopt, 5),
                             apfs_volume("disk4s6", "Macintosh HD", "/", 200)});
  // Naming a single volume's device opens the whole disk. Of six partitions, only the three with
  // usable folder mount points become volumes: "Gone" is mounted on a file and "Unmounted" has no
  // mount point.
  const auto session = open_mounted("/dev/disk4s3", &report);
  ASSERT_TRUE(session);
  ASSERT_EQ(session->volumes().size(), 3u);
  // The root volume first; the others here are neither under /Volumes/ nor
  // the system's data volume, helpers last.
  EXPECT_EQ(session->volumes()[0].name, "Macintosh HD");
  EXPECT_EQ(session->volumes()[0].role, "System");
  EXPECT_EQ(session->volumes()[1].name, "Data");
  // The role shown is "User / Data", the used bytes come from the partition size, and the uuid is
  // the device identifier.
  EXPECT_EQ(session->volumes()[1].role, "User / Data");
  EXPECT_TRUE(session->volumes()[1].is_encrypted);
  EXPECT_EQ(session->volumes()[1].used_bytes, 300u);
  EXPECT_EQ(session->volumes()[1].uuid, "disk4s3");
  EXPECT_EQ(session->volumes()[2].name, "Preboot");
  // After filtering and sorting, indexes are renumbered from 0.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(session->volumes()[i].index, i);
  EXPECT_EQ(session->source_label(), "Test Disk (/dev/disk4)");

  const core::OpenedSourceSummary summary = session->summary();
  // The container total is the larger of the disk size and the root mount's total.
  EXPECT_EQ(summary.container.total_bytes, std::max<std::uint64_t>(1ull << 40, query_mount_stats("/").total_bytes));
  ASSERT_EQ(summary.partition_map.partitions.size(), 6u);
  EXPECT_EQ(summary.partition_map.total_size_bytes, 1ull << 40);
  const block::PartitionEntry& first = summary.partition_map.partitions[0];
  EXPECT_EQ(first.index, 1u);
  EXPECT_EQ(first.type_guid, "msdos");
  EXPECT_EQ(first.type_label, "msdos");
  EXPECT_EQ(first.unique_guid, "disk4s1");
  // (1 << 20) >> 12 is 256. For a non-APFS partition, the type GUID and label both take its
  // fs_type text, and the unique GUID is its identifier.
  EXPECT_EQ(first.end_lba, (1u << 20) >> 12);
  EXPECT_EQ(summary.partition_map.partitions[1].type_guid, "7C3457EF-0000-11AA-AA11-00306543ECAC");

  // Any name of the disk or of one of its partitions selects it.
  for (const char* name : {"/dev/disk4", "disk4", "disk4s5", "/dev/disk4s1"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(MountedApfsSession::try_open_for_path(name, &report));
  }
}

TEST(MountedOpen, HelperVolumesComeLast) {
  TempDir temp;
  std::filesystem::create_directories(temp / "x");
  const std::string x = (temp / "x").native();
  // Mount points must be real folders; the order key reads their text and
  // the volume's name, so one folder serves every volume but the root's.
  auto report = report_with({apfs_volume("disk4s1", "Recovery", x, 1), apfs_volume("disk4s2", "Other", x, 1),
                             apfs_volume("disk4s3", "Update", x, 1), apfs_volume("disk4s4", "Macintosh HD", "/", 1)});
  const auto session = open_mounted("disk4", &report);
  ASSERT_TRUE(session);
  std::vector<std::string> names;
  for (const MountedVolumeEntry& volume : session->volumes()) names.push_back(volume.name);
  // The root volume comes first and "Other" comes before "Recovery" and "Update".
  EXPECT_EQ(names, (std::vector<std::string>{"Macintosh HD", "Other", "Recovery", "Update"}));
}

TEST(MountedOpen, RefusesWhatItCannotServe) {
  TempDir temp;
  make_file(temp / "Bundle" / "Info.plist");
  std::filesystem::create_directories(temp / "WithFolder" / "Info.plist");
  make_file(temp / "file");
  // One volume is mounted on a file and the other on a missing folder, so the disk has partitions
  // but none that can be served.
  auto unmounted = report_with({apfs_volume("disk4s2", "Data", (temp / "file").native(), 1),
                                apfs_volume("disk4s3", "Gone", (temp / "missing").native(), 1)});
  auto not_apfs = report_with({}, false);
  const block::DiskDiscoveryReport empty;
  struct Case {
    std::string source;
    const block::DiskDiscoveryReport* report;
    std::string error;
  };
  // A folder holding an Info.plist file is refused like a plain file. The raw device name gives
  // "no volumes found", a disk with has_apfs false gives the format message, and a partition of
  // the unmounted disk gives the privileges message naming "/dev/disk4".
  const Case cases[] = {
      {(temp / "Bundle").native(), &empty,
       fmt::format("No mounted APFS volumes found for '{}'.", (temp / "Bundle").native())},
      {(temp / "file").native(), &empty,
       fmt::format("No mounted APFS volumes found for '{}'.", (temp / "file").native())},
      {"/dev/rdisk4", &unmounted, "No mounted APFS volumes found for '/dev/rdisk4'."},
      {"/dev/disk4", &not_apfs, "'Test Disk' (/dev/disk4) is not formatted as Apple APFS."},
      {"disk4s2", &unmounted,
       "APFS disk 'Test Disk' is not currently mounted by macOS, and reading raw '/dev/disk4' requires elevated "
       "privileges (sudo)."},
      {"disk4", &not_apfs, "'Test Disk' (/dev/disk4) is not formatted as Apple APFS."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The result is a value-or-error whose error text must match each case exactly.
    const auto session = MountedApfsSession::try_open_for_path(c.source, c.report);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), c.error);
  }
  // A folder holding a folder named Info.plist is still a folder source.
  EXPECT_TRUE(MountedApfsSession::try_open_for_path(temp / "WithFolder", &empty));
}

// A folder session has only index 0, and every accessor rejects other indexes with the same
// message naming the index.
TEST(MountedOpen, VolumeIndexBeyondTheTable) {
  TempDir temp;
  const auto session = open_mounted(temp.path());
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->volume_root(0));
  EXPECT_EQ(session->volume_root(1).error(), "Volume index 1 not found");
  EXPECT_EQ(session->resolve_path(1, "/").error(), "Volume index 1 not found");
  EXPECT_EQ(session->list_dir(7, "/").error(), "Volume index 7 not found");
  EXPECT_EQ(session->stat(2, "/").error(), "Volume index 2 not found");
}

}  // namespace
}  // namespace vandrel::app
