#include "vandrel/mount/safe_eject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vandrel::mount {
namespace {

using block::DiskDiscoveryReport;
using block::PhysicalDiskInfo;
using block::PhysicalPartitionInfo;

PhysicalDiskInfo disk(std::string id, bool internal) {
  PhysicalDiskInfo d;
  d.identifier = id;
  d.device_path = "/dev/" + id;
  d.transport = internal ? "Internal" : "External";
  d.is_internal = internal;
  return d;
}

DiskDiscoveryReport machine() {
  DiskDiscoveryReport report;
  PhysicalDiskInfo internal = disk("nvme0n1", true);
  internal.partitions.push_back({.identifier = "nvme0n1p1", .device_path = "/dev/nvme0n1p1", .name = "", .fs_type = "ext4",
                                 .size_bytes = 1, .mount_point = "/", .is_apfs = false, .is_encrypted = false});
  PhysicalDiskInfo external = disk("sdb", false);
  external.partitions.push_back({.identifier = "sdb1", .device_path = "/dev/sdb1", .name = "", .fs_type = "vfat",
                                 .size_bytes = 1, .mount_point = "/media/usb", .is_apfs = false, .is_encrypted = false});
  external.partitions.push_back({.identifier = "sdb2", .device_path = "/dev/sdb2", .name = "", .fs_type = "apfs",
                                 .size_bytes = 1, .mount_point = std::nullopt, .is_apfs = true, .is_encrypted = false});
  PhysicalDiskInfo container = disk("disk5", false);
  container.is_synthesized = true;
  report.disks = {internal, external, container};
  return report;
}

struct Recorder {
  std::vector<std::vector<std::string>> runs;
  std::expected<host::ChildCapture, std::string> answer = host::ChildCapture{.output = {.exit_status = 0, .timed_out = false, .out = ""}, .err = ""};
  ProgramRunner runner() {
    return [this](const ProgramRequest& request) {
      std::vector<std::string> run{request.path};
      run.insert(run.end(), request.args.begin(), request.args.end());
      runs.push_back(run);
      return answer;
    };
  }
};

TEST(SafeEjectDisk, GuardFailsClosedUnlessDiscoveryListsAnExternalWholeDisk) {
  DiskDiscoveryReport failed;  // what discovery gives when its tools could not run
  failed.elevated_hint = std::string(block::kDiskutilMissingHint);
  const std::string not_listed = "it is not a whole disk that disk discovery lists.";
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
      {"disk5", machine(), "Safety guard refused to eject 'disk5': it is not an external physical disk."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.target);
    Recorder recorder;
    const auto result = safe_eject_disk(c.target, [&] { return c.report; }, recorder.runner());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(recorder.runs.empty()) << "nothing may run once the guard refuses";
  }

  for (const std::string target : {"sdb", " /dev/sdb\n"}) {
    SCOPED_TRACE(target);
    Recorder recorder;
    recorder.answer = host::ChildCapture{.output = {.exit_status = 0, .timed_out = false, .out = " done \n"}, .err = ""};
    const auto result = safe_eject_disk(target, machine, recorder.runner());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "done\ndone");
    const std::vector<std::vector<std::string>> expected = {
        {"/usr/bin/udisksctl", "unmount", "--block-device", "/dev/sdb1"},
        {"/usr/bin/udisksctl", "power-off", "--block-device", "/dev/sdb"}};
    EXPECT_EQ(recorder.runs, expected);
  }
}

TEST(SafeEjectDisk, ReportsWhatTheToolSays) {
  const struct {
    std::expected<host::ChildCapture, std::string> answer;
    std::string error;
  } cases[] = {
      {std::unexpected(std::string("No such file or directory (os error 2)")),
       "Failed to run udisksctl: No such file or directory (os error 2)"},
      {host::ChildCapture{.output = {.exit_status = 1, .timed_out = false, .out = "ignored"}, .err = "Error unmounting: busy\n"},
       "Error unmounting: busy"},
      {host::ChildCapture{.output = {.exit_status = 1, .timed_out = false, .out = ""}, .err = "bad \xff byte"},
       "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Recorder recorder;
    recorder.answer = c.answer;
    const auto result = safe_eject_disk("sdb", machine, recorder.runner());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(recorder.runs.size(), 1u) << "the power-off must not follow a failed unmount";
  }
}

}  // namespace
}  // namespace vandrel::mount
