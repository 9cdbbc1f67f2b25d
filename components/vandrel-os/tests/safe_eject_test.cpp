/*
 * Tests safe_eject_disk, which checks a target against a disk discovery report and a kernel view
 * rooted at a given folder, then runs udisksctl to unmount partitions and power off the disk.
 * machine() builds the report, FakeKernel lays out /sys/block and /proc/swaps under a TempDir, and
 * Recorder stands in for the program runner, logging every command and returning a preset answer.
 * The guard must refuse, with nothing run, unless discovery lists the target as an external whole
 * disk and the kernel shows a physical device that is not used as swap. The last test repeats the
 * refusals against the real discovery.
 */
#include "vandrel/os/safe_eject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vandrel/testing/fixtures.h"

namespace vandrel::os {
namespace {

using block::DiskDiscoveryReport;
using block::PhysicalDiskInfo;
using block::PhysicalPartitionInfo;

namespace fs = std::filesystem;

PhysicalDiskInfo disk(std::string id, bool internal) {
  PhysicalDiskInfo d;
  d.identifier = id;
  d.device_path = "/dev/" + id;
  // Besides is_internal, the transport string is set, and it is what the last test filters on.
  d.transport = internal ? "Internal" : "External";
  d.is_internal = internal;
  return d;
}

// What discovery says of a virtual device: a disk image, neither internal
// nor external.
PhysicalDiskInfo image_disk(std::string id) {
  PhysicalDiskInfo d = disk(std::move(id), false);
  d.transport = "Disk Image";
  d.is_disk_image = true;
  return d;
}

// The report holds an internal system disk, sdb with a mounted vfat partition and an unmounted
// APFS one, a synthesized container, image disks, a disk used as swap, and three plain "external"
// entries that the kernel must overrule.
DiskDiscoveryReport machine() {
  DiskDiscoveryReport report;
  PhysicalDiskInfo internal = disk("nvme0n1", true);
  internal.partitions.push_back({.identifier = "nvme0n1p1",
                                 .device_path = "/dev/nvme0n1p1",
                                 .name = "",
                                 .fs_type = "ext4",
                                 .size_bytes = 1,
                                 .mount_point = "/",
                                 .is_apfs = false,
                                 .is_encrypted = false});
  PhysicalDiskInfo external = disk("sdb", false);
  external.partitions.push_back({.identifier = "sdb1",
                                 .device_path = "/dev/sdb1",
                                 .name = "",
                                 .fs_type = "vfat",
                                 .size_bytes = 1,
                                 .mount_point = "/media/usb",
                                 .is_apfs = false,
                                 .is_encrypted = false});
  // sdb2 has no mount point, so a successful eject unmounts only sdb1.
  external.partitions.push_back({.identifier = "sdb2",
                                 .device_path = "/dev/sdb2",
                                 .name = "",
                                 .fs_type = "apfs",
                                 .size_bytes = 1,
                                 .mount_point = std::nullopt,
                                 .is_apfs = true,
                                 .is_encrypted = false});
  PhysicalDiskInfo container = disk("disk5", false);
  // A synthesized container has no kernel device, so the guard calls it not physical.
  container.is_synthesized = true;
  container.transport = "APFS Container";
  PhysicalDiskInfo swapping = disk("sdc", false);
  swapping.partitions.push_back({.identifier = "sdc1",
                                 .device_path = "/dev/sdc1",
                                 .name = "",
                                 .fs_type = "swap",
                                 .size_bytes = 1,
                                 .mount_point = std::nullopt,
                                 .is_apfs = false,
                                 .is_encrypted = false});
  report.disks = {internal, external, container, image_disk("zram0"), image_disk("loop0"), image_disk("dm-0"),
                  image_disk("ram0"), swapping,
                  // Discovery taking virtual or vanished devices for external disks: the kernel still decides.
                  disk("loop1", false), disk("zram1", false), disk("sdd", false)};
  return report;
}

// The kernel's view below a temporary root: /sys/block entries linking to
// physical or virtual devices, partitions, and /proc/swaps.
class FakeKernel {
 public:
  // Physical disks link into a PCI device path and virtual ones into devices/virtual/block. sdd
  // gets no entry at all, so it is the vanished case.
  FakeKernel() {
    for (const char* name : {"nvme0n1", "sdb", "sdc"}) physical(name);
    for (const char* name : {"zram0", "zram1", "loop0", "loop1", "dm-0", "ram0"}) {
      fs::create_directories(root_ / "sys/devices/virtual/block" / name);
      fs::create_directory_symlink(fs::path("../devices/virtual/block") / name, root_ / "sys/block" / name);
    }
    partition("sdb", "sdb1");
    partition("sdb", "sdb2");
    partition("sdc", "sdc1");
    // zram0 and sdc1 are swap partitions. The swap file matches no disk.
    swaps(
        "/dev/zram0                              partition\t4194300\t0\t100\n"
        "/dev/sdc1                               partition\t1048572\t0\t-2\n"
        "/var/swapfile                           file\t\t1048572\t0\t-3\n");
  }
  void swaps(const std::string& lines) {
    // The header line comes first, so it must be skipped and never taken as a device.
    const std::string text = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n" + lines;
    fs::create_directories(root_ / "proc");
    const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    testing::write_file(root_ / "proc/swaps", {bytes.begin(), bytes.end()});
  }
  const fs::path& root() const { return root_.path(); }

 private:
  void physical(const std::string& name) {
    const fs::path device = fs::path("devices/pci0000:00/0000:00:1f.2/host0/block") / name;
    fs::create_directories(root_ / "sys" / device);
    fs::create_directories(root_ / "sys/block");
    // The relative target resolves from sys/block to sys/devices, like the real kernel's links.
    fs::create_directory_symlink(".." / device, root_ / "sys/block" / name);
  }
  void partition(const std::string& disk, const std::string& name) {
    // The partition folder is created through the disk's symlink, so it lands under the device
    // folder, with a "partition" file marking it.
    fs::create_directories(root_ / "sys/block" / disk / name);
    testing::write_file(root_ / "sys/block" / disk / name / "partition", {std::byte{'1'}});
  }
  testing::TempDir root_;
};

struct Recorder {
  std::vector<std::vector<std::string>> runs;
  std::expected<host::ChildCapture, std::string> answer =
      host::ChildCapture{.output = {.exit_status = 0, .timed_out = false, .out = ""}, .err = ""};
  ProgramRunner runner() {
    // The lambda captures this, so the Recorder must outlive every call to the runner it hands
    // out.
    return [this](const ProgramRequest& request) {
      std::vector<std::string> run{request.path};
      run.insert(run.end(), request.args.begin(), request.args.end());
      runs.push_back(run);
      return answer;
    };
  }
};

TEST(SafeEjectDisk, GuardFailsClosedUnlessDiscoveryListsAnExternalWholeDisk) {
  const FakeKernel kernel;
  // The hint is set but the disk list is empty, so every target counts as not listed.
  DiskDiscoveryReport failed;  // what discovery gives when its tools could not run
  failed.elevated_hint = std::string(block::kDiskutilMissingHint);
  const std::string not_listed = "it is not a whole disk that disk discovery lists.";
  const std::string not_physical = "it is not an external physical disk.";
  // Targets are trimmed and may carry a /dev/ prefix. Partitions and unknown names are "not
  // listed". Refusals quote the target as typed, but the internal-disk message always uses the
  // device path, for example '/dev/nvme0n1' for "nvme0n1".
  const struct {
    std::string target;
    DiskDiscoveryReport report;
    std::string error;
  } refused[] = {
      {"", machine(), "Invalid device path."},
      {"  \t", machine(), "Invalid device path."},
      {"-rf", machine(), "Invalid device path."},
      {"nvme0n1", machine(), "Safety guard refused to eject internal system disk '/dev/nvme0n1'."},
      {" /dev/nvme0n1 ", machine(), "Safety guard refused to eject internal system disk '/dev/nvme0n1'."},
      {"nvme0n1p1", machine(), "Safety guard refused to eject 'nvme0n1p1': " + not_listed},
      {"/dev/sdb1", machine(), "Safety guard refused to eject '/dev/sdb1': " + not_listed},
      {"sdz", machine(), "Safety guard refused to eject 'sdz': " + not_listed},
      {"sdb", failed, "Safety guard refused to eject 'sdb': " + not_listed},
      {"sdb", DiskDiscoveryReport{}, "Safety guard refused to eject 'sdb': " + not_listed},
      {"disk5", machine(), "Safety guard refused to eject 'disk5': " + not_physical},
      {"zram0", machine(), "Safety guard refused to eject 'zram0': " + not_physical},
      {"/dev/loop0", machine(), "Safety guard refused to eject '/dev/loop0': " + not_physical},
      {"dm-0", machine(), "Safety guard refused to eject 'dm-0': " + not_physical},
      {"ram0", machine(), "Safety guard refused to eject 'ram0': " + not_physical},
      {"loop1", machine(), "Safety guard refused to eject 'loop1': " + not_physical},
      {"/dev/zram1", machine(), "Safety guard refused to eject '/dev/zram1': " + not_physical},
      {"sdd", machine(), "Safety guard refused to eject 'sdd': " + not_physical},
      {"sdc", machine(), "Safety guard refused to eject 'sdc': it is in use as swap."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.target);
    Recorder recorder;
    // The discovery callback simply returns the row's report.
    const auto result = safe_eject_disk(c.target, [&] { return c.report; }, recorder.runner(), kernel.root());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(recorder.runs.empty()) << "nothing may run once the guard refuses";
  }

  // Surrounding spaces and a trailing newline are trimmed before the lookup.
  for (const std::string target : {"sdb", " /dev/sdb\n"}) {
    SCOPED_TRACE(target);
    Recorder recorder;
    recorder.answer =
        host::ChildCapture{.output = {.exit_status = 0, .timed_out = false, .out = " done \n"}, .err = ""};
    const auto result = safe_eject_disk(target, machine, recorder.runner(), kernel.root());
    ASSERT_TRUE(result) << result.error();
    // Each run prints " done \n". The outputs are trimmed and joined with a newline, giving
    // "done\ndone" for two runs.
    EXPECT_EQ(*result, "done\ndone");
    // Only the mounted partition is unmounted, then the whole disk is powered off, each time
    // through /usr/bin/udisksctl.
    const std::vector<std::vector<std::string>> expected = {
        {"/usr/bin/udisksctl", "unmount", "--block-device", "/dev/sdb1"},
        {"/usr/bin/udisksctl", "power-off", "--block-device", "/dev/sdb"}};
    EXPECT_EQ(recorder.runs, expected);
  }
}

TEST(SafeEjectDisk, ReportsWhatTheToolSays) {
  const FakeKernel kernel;
  const struct {
    std::expected<host::ChildCapture, std::string> answer;
    std::string error;
  } cases[] = {
      {std::unexpected(std::string("No such file or directory (os error 2)")),
       "Failed to run udisksctl: No such file or directory (os error 2)"},
      {host::ChildCapture{.output = {.exit_status = 1, .timed_out = false, .out = "ignored"},
                          .err = "Error unmounting: busy\n"},
       "Error unmounting: busy"},
      {host::ChildCapture{.output = {.exit_status = 1, .timed_out = false, .out = ""}, .err = "bad \xff byte"},
       "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Recorder recorder;
    recorder.answer = c.answer;
    const auto result = safe_eject_disk("sdb", machine, recorder.runner(), kernel.root());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // The first failing unmount ends the eject.
    EXPECT_EQ(recorder.runs.size(), 1u) << "the power-off must not follow a failed unmount";
  }
}

TEST(SafeEjectDisk, RefusesEveryDiskOfThisMachineThatIsNotExternal) {
  // Whatever this machine holds (its system disk, loop and zram devices),
  // the real discovery and the real kernel decide, and nothing runs.
  const DiskDiscoveryReport report = block::discover_macos();
  for (const PhysicalDiskInfo& found : report.disks) {
    // Skipping every disk whose transport is "External" leaves only targets the guard must refuse.
    if (found.transport == "External") continue;
    SCOPED_TRACE(found.identifier);
    Recorder recorder;
    EXPECT_FALSE(safe_eject_disk(found.identifier, block::discover_macos, recorder.runner()));
    EXPECT_TRUE(recorder.runs.empty());
  }
}

}  // namespace
}  // namespace vandrel::os
