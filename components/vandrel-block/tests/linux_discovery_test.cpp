/*
 * Tests disk discovery on Linux: discover_linux gets a fixed device table plus a lookup from
 * device name to partition map, and the disk records are checked for order, transport, model
 * fallback, mounts and APFS flags. Other tests run discover_macos on the live host, comparing it
 * with lsblk output and with loop devices attached over an APFS image and a freshly partitioned
 * GPT image, and check that run_system_tool refuses the disk tools. LoopDevice detaches in its
 * destructor, so an attached image is released even when an assertion or skip ends the test early.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "discovery_internal.h"
#include "vandrel/block/discovery.h"
#include "vandrel/block/disk_tools.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::block {
namespace {

using host::BlockDevice;
using host::BlockPartition;
using host::MountInfo;

// Fills index, byte range, APFS flag and label; start_lba assumes 512-byte sectors, and the other
// fields stay empty or zero.
PartitionEntry entry(std::uint32_t index, std::uint64_t offset, std::uint64_t size, bool apfs, std::string label) {
  return PartitionEntry{.index = index,
                        .name = "",
                        .type_guid = "",
                        .type_label = std::move(label),
                        .unique_guid = "",
                        .start_lba = offset / 512,
                        .end_lba = 0,
                        .offset_bytes = offset,
                        .size_bytes = size,
                        .is_apfs = apfs};
}

PartitionMap map_of(PartitionScheme scheme, std::vector<PartitionEntry> entries) {
  return PartitionMap{.scheme = scheme,
                      .sector_size = 512,
                      .disk_guid = std::nullopt,
                      .total_size_bytes = 0,
                      .partitions = std::move(entries)};
}

// A virtual machine's disk, a USB stick with an APFS partition, and two loop
// devices: a bare container and a GPT image whose partitions have no device
// nodes.
struct FakeMachine {
  // Listed in a different order from the expected report, so sorting is exercised: the loop
  // devices are virtual, sdb is a removable USB device with two partition nodes, and vda has no
  // partitions but a root mount.
  std::vector<BlockDevice> devices = {
      BlockDevice{.name = "loop3",
                  .size_bytes = 4153344,
                  .removable = false,
                  .is_virtual = true,
                  .is_usb = false,
                  .model = "",
                  .mount = std::nullopt,
                  .partitions = {}},
      BlockDevice{.name = "loop4",
                  .size_bytes = 48u << 20,
                  .removable = false,
                  .is_virtual = true,
                  .is_usb = false,
                  .model = "",
                  .mount = std::nullopt,
                  .partitions = {}},
      BlockDevice{
          .name = "sdb",
          .size_bytes = 64u << 20,
          .removable = true,
          .is_virtual = false,
          .is_usb = true,
          .model = "ACME Stick",
          .mount = std::nullopt,
          .partitions = {BlockPartition{.name = "sdb1",
                                        .start_bytes = 1 << 20,
                                        .size_bytes = 4 << 20,
                                        .mount = MountInfo{"/boot/efi", "vfat"}},
                         BlockPartition{
                             .name = "sdb2", .start_bytes = 5 << 20, .size_bytes = 32 << 20, .mount = std::nullopt}}},
      BlockDevice{.name = "vda",
                  .size_bytes = 1u << 30,
                  .removable = false,
                  .is_virtual = false,
                  .is_usb = false,
                  .model = "",
                  .mount = MountInfo{"/", "ext4"},
                  .partitions = {}},
  };
  // vda has no entry, so the lookup returns nullopt for it; loop4's map lists partitions that the
  // device table lacks.
  std::map<std::string, PartitionMap> maps = {
      {"loop3", map_of(PartitionScheme::raw_apfs, {entry(0, 0, 4153344, true, "Apple APFS")})},
      {"loop4", map_of(PartitionScheme::gpt, {entry(1, 1 << 20, 4 << 20, false, "EFI System Partition"),
                                              entry(2, 5 << 20, 8 << 20, true, "Apple APFS Container")})},
      {"sdb", map_of(PartitionScheme::gpt, {entry(1, 1 << 20, 4 << 20, false, "EFI System Partition"),
                                            entry(2, 5 << 20, 32 << 20, true, "Apple APFS Container")})},
  };

  // The lookup returns a copy of the stored map, or nullopt for a name not in maps.
  [[nodiscard]] DiskDiscoveryReport discover() const {
    return internal::discover_linux(devices, [this](const std::string& name) {
      const auto found = maps.find(name);
      return found == maps.end() ? std::nullopt : std::optional<PartitionMap>(found->second);
    });
  }
};

// Linear search by identifier, returning nullptr when no disk matches.
const PhysicalDiskInfo* find_disk(const DiskDiscoveryReport& report, const std::string& identifier) {
  for (const auto& disk : report.disks)
    if (disk.identifier == identifier) return &disk;
  return nullptr;
}

TEST(DiscoverLinux, FillsTheRecordsFromTheDeviceTable) {
  const FakeMachine machine;
  const auto report = machine.discover();
  ASSERT_EQ(report.disks.size(), 4u);
  // Real disks first (the stick has APFS and is external), images last.
  EXPECT_EQ(report.disks[0].identifier, "sdb");
  EXPECT_EQ(report.disks[1].identifier, "vda");

  const PhysicalDiskInfo& stick = report.disks[0];
  EXPECT_EQ(stick.transport, "External");
  EXPECT_EQ(stick.model, "ACME Stick");
  EXPECT_TRUE(stick.is_removable);
  EXPECT_FALSE(stick.is_internal);
  EXPECT_TRUE(stick.has_apfs);
  ASSERT_EQ(stick.partitions.size(), 2u);
  // fs_type comes from the map entry's label, while mount_point comes from the device table's
  // sdb1.
  EXPECT_EQ(stick.partitions[0].fs_type, "EFI System Partition");
  EXPECT_EQ(stick.partitions[0].mount_point, "/boot/efi");
  EXPECT_EQ(stick.partitions[1].identifier, "sdb2");
  EXPECT_EQ(stick.partitions[1].device_path, "/dev/sdb2");
  EXPECT_TRUE(stick.partitions[1].is_apfs);
  EXPECT_EQ(stick.partitions[1].size_bytes, 32u << 20);
  // sdb itself has no mount, so the primary mount point is taken from its partition.
  EXPECT_EQ(stick.primary_mount_point, "/boot/efi");

  const PhysicalDiskInfo& vm = report.disks[1];
  EXPECT_EQ(vm.transport, "Internal");
  // An empty model falls back to the device name.
  EXPECT_EQ(vm.model, "vda");
  EXPECT_EQ(vm.primary_mount_point, "/");
  EXPECT_FALSE(vm.has_apfs);

  const PhysicalDiskInfo* bare = find_disk(report, "loop3");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->transport, "Disk Image");
  EXPECT_TRUE(bare->is_disk_image);
  EXPECT_TRUE(bare->has_apfs);
  EXPECT_EQ(bare->size_bytes, 4153344u);

  const PhysicalDiskInfo* gpt = find_disk(report, "loop4");
  ASSERT_TRUE(gpt);
  EXPECT_TRUE(gpt->has_apfs);
  ASSERT_EQ(gpt->partitions.size(), 2u);
  // loop4 has no partition nodes in the device table, so its entries come from the map alone with
  // an empty identifier.
  EXPECT_EQ(gpt->partitions[1].identifier, "");
  EXPECT_TRUE(gpt->partitions[1].is_apfs);
  EXPECT_EQ(gpt->partitions[1].size_bytes, 8u << 20);

  EXPECT_EQ(report.elevated_hint, std::string(kRawDiskHint));
  // An empty device list still yields a report with os "macos" and the hint.
  EXPECT_EQ(internal::discover_linux({}, [](const std::string&) { return std::nullopt; }),
            (DiskDiscoveryReport{.os = "macos", .elevated_hint = std::string(kRawDiskHint), .disks = {}}));
}

TEST(RunSystemTool, TheDiskToolsAreNotStandInsHere) {
  // Each diskutil and ioreg request fails with a message naming the tool path, rather than running
  // it.
  for (const ToolRequest& request : {ToolRequest{std::string(kDiskutilPath), {"list", "-plist"}},
                                     ToolRequest{std::string(kDiskutilPath), {"eject", "disk2"}},
                                     ToolRequest{std::string(kIoregPath), {"-a", "-r", "-c", "IOMedia", "-d", "1"}}}) {
    const auto result = run_system_tool(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), request.path + " is not available on this system");
  }
}

// Detaches a loop device when dropped.
class LoopDevice {
 public:
  // Runs losetup to attach the image read-only on the first free loop device and print its path;
  // -P also has the kernel scan partitions. Returns nullopt when losetup fails or prints something
  // other than a /dev/ path.
  static std::optional<LoopDevice> attach(const std::string& image, bool scan_partitions) {
    std::vector<std::string> argv = {"losetup", "-f", "--show", "-r"};
    if (scan_partitions) argv.push_back("-P");
    argv.push_back(image);
    const auto result = testing::run_command(argv);
    if (result.exit_code != 0) return std::nullopt;
    std::string device = result.out;
    while (!device.empty() && device.back() == '\n') device.pop_back();
    if (!device.starts_with("/dev/")) return std::nullopt;
    return LoopDevice(device);
  }
  // Emptying the moved-from path makes its destructor skip the detach, so each device is detached
  // once.
  LoopDevice(LoopDevice&& other) noexcept : path_(std::exchange(other.path_, "")) {}
  // With no move assignment, a held path is never replaced, so the destructor is its only release.
  LoopDevice& operator=(LoopDevice&&) = delete;
  ~LoopDevice() {
    // A failed detach is recorded as a test failure rather than thrown from the destructor.
    if (!path_.empty() && testing::run_command({"losetup", "-d", path_}).exit_code != 0)
      ADD_FAILURE() << "could not detach " << path_;
  }
  // Drops the five-character /dev/ prefix that attach guarantees, so /dev/loop7 becomes loop7.
  [[nodiscard]] std::string name() const { return path_.substr(5); }

 private:
  explicit LoopDevice(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

TEST(DiscoverMacos, EveryBlockDeviceWithItsSize) {
  VANDREL_TOOL_OR_SKIP("lsblk");
  // -b prints sizes in bytes, -d lists whole devices without partitions, and -n omits the header,
  // leaving NAME SIZE pairs.
  const auto listed = testing::run_command({"lsblk", "-b", "-d", "-n", "-o", "NAME,SIZE"});
  ASSERT_EQ(listed.exit_code, 0);
  const auto report = discover_macos();
  EXPECT_EQ(report.os, "macos");
  EXPECT_EQ(report.elevated_hint, std::string(kRawDiskHint));
  std::istringstream lines(listed.out);
  std::string name;
  std::uint64_t size = 0;
  int seen = 0;
  // Each device lsblk lists must appear with the same byte size and a /dev/ path.
  while (lines >> name >> size) {
    SCOPED_TRACE(name);
    const PhysicalDiskInfo* disk = find_disk(report, name);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->size_bytes, size);
    EXPECT_EQ(disk->device_path, "/dev/" + name);
    ++seen;
  }
  // Requires at least one device, so an empty listing cannot pass.
  EXPECT_GT(seen, 0);
}

TEST(DiscoverMacos, LoopDeviceOverApfsImages) {
  VANDREL_FIXTURE_OR_SKIP(image, "apfs/dfvfs-apfs.raw");
  // Skips rather than fails where root, loop devices or the tools are unavailable.
  if (::geteuid() != 0) GTEST_SKIP() << "attaching loop devices needs root";
  VANDREL_TOOL_OR_SKIP("losetup");
  VANDREL_TOOL_OR_SKIP("sgdisk");
  auto bare = LoopDevice::attach(image.string(), false);
  if (!bare) GTEST_SKIP() << "losetup cannot attach a loop device here";

  // A GPT image whose APFS partition is the second, scanned for partitions.
  const testing::TempDir temp;
  const auto gpt_path = temp / "gpt.img";
  // A 48 MiB file; sgdisk then adds a 4 MiB first partition and an 8 MiB second one with the given
  // type codes.
  ASSERT_EQ(testing::run_command({"truncate", "-s", "48M", gpt_path.string()}).exit_code, 0);
  ASSERT_EQ(
      testing::run_command({"sgdisk", "-n1:0:+4M", "-t1:EF00", "-n2:0:+8M", "-t2:AF0A", gpt_path.string()}).exit_code,
      0);
  // Attached with -P so the kernel may create partition nodes.
  auto gpt = LoopDevice::attach(gpt_path.string(), true);
  ASSERT_TRUE(gpt);

  const auto report = discover_macos();
  const PhysicalDiskInfo* bare_disk = find_disk(report, bare->name());
  ASSERT_TRUE(bare_disk);
  EXPECT_EQ(bare_disk->transport, "Disk Image");
  EXPECT_TRUE(bare_disk->is_disk_image);
  EXPECT_FALSE(bare_disk->is_internal);
  EXPECT_TRUE(bare_disk->has_apfs);
  // The bare loop device's size equals the image file's size.
  EXPECT_EQ(bare_disk->size_bytes, std::filesystem::file_size(image));

  const PhysicalDiskInfo* gpt_disk = find_disk(report, gpt->name());
  ASSERT_TRUE(gpt_disk);
  EXPECT_TRUE(gpt_disk->is_disk_image);
  EXPECT_TRUE(gpt_disk->has_apfs);
  ASSERT_EQ(gpt_disk->partitions.size(), 2u);
  EXPECT_FALSE(gpt_disk->partitions[0].is_apfs);
  EXPECT_TRUE(gpt_disk->partitions[1].is_apfs);
  EXPECT_EQ(gpt_disk->partitions[1].size_bytes, 8u << 20);
  // Partition nodes appear when the kernel scans the table; without them the
  // entries are listed without an identifier.
  const std::string node = gpt->name() + "p2";
  // Checked only when sysfs shows the node, since it exists only after the kernel scan.
  if (std::filesystem::exists("/sys/block/" + gpt->name() + "/" + node)) {
    EXPECT_EQ(gpt_disk->partitions[1].identifier, node);
  }
}

}  // namespace
}  // namespace vandrel::block
