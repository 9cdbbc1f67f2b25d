/*
 * Tests block-device discovery. parse_mountinfo runs on hand-written mountinfo text,
 * list_block_devices on a fake sysfs tree built in a temporary folder, and to_valid_utf8 on cases
 * of broken UTF-8 bytes.
 */
#include "vandrel/host/block_devices.h"

#include <gtest/gtest.h>

#include <fstream>

#include "vandrel/host/utf8.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::host {
namespace {

namespace fs = std::filesystem;

TEST(ParseMountinfo, RootMountsWinAndEscapesDecode) {
  const std::string text =
      "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "30 22 254:0 /srv/data /mnt/bind rw - ext4 /dev/vda rw\n"
      "31 22 8:1 /sub /mnt/first-bind rw - vfat /dev/sda1 rw\n"
      "32 22 8:1 / /media/My\\040Disk rw shared:5 master:2 - vfat /dev/sda1 rw\n"
      "33 22 8:2 / /mnt/a rw - xfs /dev/sda2 rw\n"
      "34 22 8:2 / /mnt/b rw - xfs /dev/sda2 rw\n"
      "garbage line\n"
      "35 22 8:3 / /mnt/no-separator rw ext4\n";
  // The text mixes good lines, bind mounts of subfolders, octal escapes, optional fields, a
  // garbage line and a line with no " - " separator.
  const auto mounts = parse_mountinfo(text);
  // Only three device numbers survive: 254:0, 8:1 and 8:2. The garbage line and the 8:3 line
  // without a separator are dropped.
  ASSERT_EQ(mounts.size(), 3u);
  // 254:0 is listed twice, and the entry whose mounted root is "/" wins over the later bind of
  // /srv/data.
  EXPECT_EQ(mounts.at("254:0").mount_point, "/");
  EXPECT_EQ(mounts.at("254:0").fs_type, "ext4");
  // For 8:1 the root-"/" line wins even though a bind of /sub comes first. Its optional fields
  // before the separator are passed over, and \040 becomes a space.
  EXPECT_EQ(mounts.at("8:1").mount_point, "/media/My Disk");
  // 8:2 has two root mounts, and the first one listed, /mnt/a, is kept.
  EXPECT_EQ(mounts.at("8:2").mount_point, "/mnt/a");
}

// Creates any missing parent folders, then writes text, which sets up the nested sysfs-like layout
// in one call per file.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(ListBlockDevices, ReadsAFakeSysfsTree) {
  const testing::TempDir temp;
  const fs::path& root = temp.path();
  const fs::path block = root / "block";
  // A USB stick with two partitions, the second mounted.
  put(root / "devices/pci0/usb1/1-1/block/sdb/size", "2000\n");
  put(root / "devices/pci0/usb1/1-1/block/sdb/removable", "1\n");
  put(root / "devices/pci0/usb1/1-1/block/sdb/dev", "8:16\n");
  put(root / "devices/pci0/usb1/1-1/block/sdb/device/vendor", "ACME    \n");
  put(root / "devices/pci0/usb1/1-1/block/sdb/device/model", "Stick \n");
  // sdb2 is written before sdb1, yet the test expects sdb1 first, so the result must not depend on
  // creation order.
  put(root / "devices/pci0/usb1/1-1/block/sdb/sdb2/partition", "2\n");
  put(root / "devices/pci0/usb1/1-1/block/sdb/sdb2/start", "1024\n");
  put(root / "devices/pci0/usb1/1-1/block/sdb/sdb2/size", "512\n");
  put(root / "devices/pci0/usb1/1-1/block/sdb/sdb2/dev", "8:18\n");
  // sdb1 has no dev file, so it has no device number to match in mountinfo.
  put(root / "devices/pci0/usb1/1-1/block/sdb/sdb1/partition", "1\n");
  put(root / "devices/pci0/usb1/1-1/block/sdb/sdb1/start", "64\n");
  put(root / "devices/pci0/usb1/1-1/block/sdb/sdb1/size", "512\n");
  // A loop device with an image attached and one with nothing.
  put(root / "devices/virtual/block/loop1/size", "8\n");
  put(root / "devices/virtual/block/loop1/loop/backing_file", "/images/a.img\n");
  // A loop device of size 0 is expected to be left out of the list.
  put(root / "devices/virtual/block/loop0/size", "0\n");
  fs::create_directories(block);
  // block/ holds only symbolic links into devices/, so the folder each link leads to, virtual or
  // under usb1, is what separates the two kinds.
  fs::create_directory_symlink(root / "devices/pci0/usb1/1-1/block/sdb", block / "sdb");
  fs::create_directory_symlink(root / "devices/virtual/block/loop1", block / "loop1");
  fs::create_directory_symlink(root / "devices/virtual/block/loop0", block / "loop0");
  // 8:18 is sdb2's dev value, so only that partition gets a mount.
  put(root / "mountinfo", "40 1 8:18 / /media/stick rw - vfat /dev/sdb2 rw\n");

  const auto devices = list_block_devices(block, root / "mountinfo");
  // Two devices come back, because loop0 with zero size is absent.
  ASSERT_EQ(devices.size(), 2u);
  // loop1 comes ahead of sdb.
  const BlockDevice& loop = devices[0];
  EXPECT_EQ(loop.name, "loop1");
  EXPECT_EQ(loop.size_bytes, 4096u);
  EXPECT_TRUE(loop.is_virtual);
  EXPECT_FALSE(loop.is_usb);
  const BlockDevice& stick = devices[1];
  EXPECT_EQ(stick.name, "sdb");
  EXPECT_EQ(stick.size_bytes, 1'024'000u);
  EXPECT_TRUE(stick.removable);
  EXPECT_TRUE(stick.is_usb);
  EXPECT_FALSE(stick.is_virtual);
  // The padded vendor and model values are trimmed and joined with one space.
  EXPECT_EQ(stick.model, "ACME Stick");
  // The whole disk, 8:16, has no mountinfo line.
  EXPECT_FALSE(stick.mount);
  ASSERT_EQ(stick.partitions.size(), 2u);
  EXPECT_EQ(stick.partitions[0].name, "sdb1");
  // 64 sectors × 512 = 32768 bytes.
  EXPECT_EQ(stick.partitions[0].start_bytes, 32768u);
  EXPECT_FALSE(stick.partitions[0].mount);
  EXPECT_EQ(stick.partitions[1].name, "sdb2");
  // 512 sectors × 512 = 262144 bytes.
  EXPECT_EQ(stick.partitions[1].size_bytes, 262144u);
  ASSERT_TRUE(stick.partitions[1].mount);
  EXPECT_EQ(stick.partitions[1].mount->mount_point, "/media/stick");
}

TEST(ToValidUtf8, ReplacesInvalidSequences) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Each broken sequence yields one replacement, and a byte that breaks a sequence is examined
  // again as a lead. In the surrogate case 0xED allows only 0x80-0x9F next, so 0xA0 breaks it, and
  // each of the three bytes is replaced on its own.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\x80z", "a\xEF\xBF\xBDz"},                                              // stray continuation
      {"a\xC3", "a\xEF\xBF\xBD"},                                                // truncated at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong lead is invalid alone
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                                            // one replacement per broken sequence
  };
  // On a mismatch the raw input is streamed into the message to identify the case.
  for (const Case& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vandrel::host
