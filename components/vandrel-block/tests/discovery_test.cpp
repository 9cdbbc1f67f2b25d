/*
 * Drives discover_disks through a ToolRunner that answers each tool request with canned output,
 * then checks the merged disk report. The helpers build PlistValue trees, and ok() serialises them
 * as XML plists inside a successful ChildOutput. Tools maps each request to one of four answers:
 * the full disk listing, the physical and external whole-disk lists, and the registry records. The
 * tests cover merging APFS containers into their store's disk, transport and model rules,
 * ordering, the choice of primary mount, failures of each tool and tolerance of wrong types. They
 * also test parse_apfs_volume_dict and extract_whole_disks_set directly.
 */
#include "vandrel/block/discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "plist_xml_writer.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::block {
namespace {

using namespace std::chrono_literals;

PlistValue str(std::string text) { return PlistValue::string(std::move(text)); }
PlistValue num(std::uint64_t value) { return PlistValue::unsigned_integer(value); }
PlistValue flag(bool value) { return PlistValue::boolean(value); }
PlistValue arr(PlistArray items) { return PlistValue::array(std::move(items)); }
// Entries are inserted in the order given, so the built dict keeps the key order the test writes.
PlistValue dict(std::vector<std::pair<std::string, PlistValue>> entries) {
  PlistDict out;
  for (auto& [key, value] : entries) out.insert(key, std::move(value));
  return PlistValue::dict(std::move(out));
}
// The shape of both the physical and the external whole-disk list answers.
PlistValue whole_disks(std::vector<std::string> names) {
  PlistArray items;
  for (auto& name : names) items.push_back(str(std::move(name)));
  return dict({{"WholeDisks", arr(std::move(items))}});
}
// A registry record; "Whole" is true, so it describes whole-disk media rather than a partition.
PlistValue media(std::string bsd, std::string name, bool removable = false, bool ejectable = false) {
  return dict({{"BSD Name", str(std::move(bsd))},
               {"IORegistryEntryName", str(std::move(name))},
               {"Removable", flag(removable)},
               {"Ejectable", flag(ejectable)},
               {"Whole", flag(true)}});
}
// The default size of 1000 is the value the first test expects in disk0s1's record.
PlistValue part(std::string id, std::string content, std::uint64_t size = 1000) {
  return dict({{"Content", str(std::move(content))}, {"DeviceIdentifier", str(std::move(id))}, {"Size", num(size)}});
}
// MountPoint is added only for a non-empty mount, so an empty string means the key is absent, not
// an empty mount point.
PlistValue volume(std::string id, std::string name, std::string mount = "") {
  std::vector<std::pair<std::string, PlistValue>> entries = {
      {"CapacityInUse", num(500)}, {"DeviceIdentifier", str(std::move(id))}, {"VolumeName", str(std::move(name))}};
  if (!mount.empty()) entries.emplace_back("MountPoint", str(std::move(mount)));
  return dict(std::move(entries));
}

host::ChildOutput ok(const PlistValue& value) {
  // Exit status 0 without a time-out is the success case; the plist travels as XML text in out.
  return host::ChildOutput{.exit_status = 0, .timed_out = false, .out = write_xml_plist(value)};
}

// Canned answers for the four discovery requests.
struct Tools {
  // Each answer defaults to a start failure, so a test sets only the tools it needs and the rest
  // behave as tools that could not run.
  ToolResult all = std::unexpected(std::string("missing"));
  ToolResult physical = std::unexpected(std::string("missing"));
  ToolResult external = std::unexpected(std::string("missing"));
  ToolResult registry = std::unexpected(std::string("missing"));

  // The lambda captures this, so the Tools object must outlive the returned runner.
  [[nodiscard]] ToolRunner runner() const {
    return [this](const ToolRequest& request) -> ToolResult {
      // Requests are told apart first by the registry tool's path, then by the exact listing
      // arguments, then by a trailing "physical"; any other request gets the external answer.
      if (request.path == kIoregPath) return registry;
      if (request.args == std::vector<std::string>{"list", "-plist"}) return all;
      if (request.args.back() == "physical") return physical;
      return external;
    };
  }
};

// The internal disk of a typical machine: disk0 with an EFI partition and an
// APFS container partition, whose synthesized disk3 holds the system volumes.
Tools internal_machine() {
  Tools tools;
  // disk3 lists disk0s2 as its physical store, so its volumes are expected under disk0 as well.
  tools.all = ok(dict({{"AllDisksAndPartitions",
                        arr({dict({{"APFSPhysicalStores", arr({dict({{"DeviceIdentifier", str("disk0s2")}})})},
                                   {"APFSVolumes", arr({volume("disk3s1", "Macintosh HD", "/"),
                                                        volume("disk3s5", "Data", "/System/Volumes/Data")})},
                                   {"Content", str("")},
                                   {"DeviceIdentifier", str("disk3")},
                                   {"Size", num(494384795648)}}),
                             dict({{"Content", str("GUID_partition_scheme")},
                                   {"DeviceIdentifier", str("disk0")},
                                   {"Partitions", arr({part("disk0s1", "EFI"), part("disk0s2", "Apple_APFS")})},
                                   {"Size", num(500277790720)}})})}}));
  tools.physical = ok(whole_disks({"disk0"}));
  tools.external = ok(whole_disks({}));
  // Registry names end in " Media", which discovery strips to form the model.
  tools.registry = ok(arr({media("disk0", "APPLE SSD AP0512Q Media"), media("disk3", "AppleAPFSMedia")}));
  return tools;
}

std::vector<std::string> identifiers(const std::vector<PhysicalPartitionInfo>& partitions) {
  std::vector<std::string> out;
  for (const auto& p : partitions) out.push_back(p.identifier);
  return out;
}

TEST(DiscoverDisks, InternalDiskWithSynthesizedContainer) {
  const Tools tools = internal_machine();
  const auto report = discover_disks(tools.runner());
  EXPECT_EQ(report.os, "macos");
  EXPECT_EQ(report.elevated_hint, std::string(kRawDiskHint));
  ASSERT_EQ(report.disks.size(), 2u);

  const PhysicalDiskInfo& disk0 = report.disks[0];
  EXPECT_EQ(disk0.identifier, "disk0");
  EXPECT_EQ(disk0.device_path, "/dev/disk0");
  // "APPLE SSD AP0512Q Media" loses its " Media" suffix.
  EXPECT_EQ(disk0.model, "APPLE SSD AP0512Q");
  EXPECT_EQ(disk0.transport, "Internal");
  EXPECT_EQ(disk0.size_bytes, 500277790720u);
  EXPECT_TRUE(disk0.is_internal);
  EXPECT_FALSE(disk0.is_removable);
  EXPECT_FALSE(disk0.is_disk_image);
  EXPECT_FALSE(disk0.is_synthesized);
  EXPECT_TRUE(disk0.has_apfs);
  // disk0's own partitions come first, then the volumes of the container whose store is disk0s2.
  EXPECT_EQ(identifiers(disk0.partitions), (std::vector<std::string>{"disk0s1", "disk0s2", "disk3s1", "disk3s5"}));
  EXPECT_EQ(disk0.primary_mount_point, "/");
  EXPECT_EQ(disk0.primary_volume_name, "Macintosh HD");
  EXPECT_EQ(disk0.partitions[0], (PhysicalPartitionInfo{.identifier = "disk0s1",
                                                        .device_path = "/dev/disk0s1",
                                                        .name = "EFI",
                                                        .fs_type = "EFI",
                                                        .size_bytes = 1000,
                                                        .mount_point = std::nullopt,
                                                        .is_apfs = false,
                                                        .is_encrypted = false}));
  EXPECT_TRUE(disk0.partitions[1].is_apfs);
  // A volume taken from a container gets "APFS Volume" as its fs_type.
  EXPECT_EQ(disk0.partitions[2].fs_type, "APFS Volume");

  const PhysicalDiskInfo& disk3 = report.disks[1];
  EXPECT_EQ(disk3.identifier, "disk3");
  EXPECT_EQ(disk3.transport, "APFS Container");
  // "AppleAPFSMedia" has no space before "Media", so the name is kept whole.
  EXPECT_EQ(disk3.model, "AppleAPFSMedia");
  EXPECT_TRUE(disk3.is_synthesized);
  // disk3 is absent from the physical list yet still counts as internal.
  EXPECT_TRUE(disk3.is_internal);
  EXPECT_FALSE(disk3.is_disk_image);
  EXPECT_EQ(identifiers(disk3.partitions), (std::vector<std::string>{"disk3s1", "disk3s5"}));
}

TEST(DiscoverDisks, TransportsAndOrder) {
  Tools tools;
  // Of the eight entries, the one with an empty identifier, the one without an identifier and the
  // bare string are dropped, which leaves five disks.
  tools.all = ok(dict({{"AllDisksAndPartitions",
                        arr({dict({{"Content", str("FDisk_partition_scheme")},
                                   {"DeviceIdentifier", str("disk2")},
                                   {"Partitions", arr({part("disk2s1", "Windows_FAT_32")})}}),
                             dict({{"Content", str("GUID_partition_scheme")},
                                   {"DeviceIdentifier", str("disk10")},
                                   {"Partitions", arr({part("disk10s1", "Apple_APFS")})}}),
                             dict({{"Content", str("Apple_APFS")}, {"DeviceIdentifier", str("disk4")}}),
                             dict({{"Content", str("GUID_partition_scheme")}, {"DeviceIdentifier", str("disk5")}}),
                             dict({{"DeviceIdentifier", str("")}}), dict({{"Size", num(1)}}), str("not a disk"),
                             dict({{"Content", str("")}, {"DeviceIdentifier", str("disk1")}})})}}));
  // disk4 is absent from the physical list, and disk5 is present but named as an image by the
  // registry; both end up as disk images.
  tools.physical = ok(whole_disks({"disk1", "disk2", "disk5", "disk10"}));
  tools.external = ok(whole_disks({"disk2", "disk10"}));
  tools.registry =
      ok(arr({media("disk2", "SanDisk Ultra Media"), media("disk4", "Apple UDIF read-only Media"),
              media("disk5", "Apple Disk Image Media"), media("disk1", "Card Reader Media", false, true)}));
  const auto report = discover_disks(tools.runner());
  std::vector<std::string> order;
  for (const auto& disk : report.disks) order.push_back(disk.identifier + ":" + disk.transport);
  // Real disks first, APFS first, external before internal, then by bytes.
  EXPECT_EQ(order, (std::vector<std::string>{"disk10:External", "disk2:External", "disk1:Internal", "disk4:Disk Image",
                                             "disk5:Disk Image"}));
  const PhysicalDiskInfo& usb = report.disks[1];
  EXPECT_TRUE(usb.is_removable);
  EXPECT_FALSE(usb.is_internal);
  // "SanDisk Ultra Media" becomes "SanDisk Ultra".
  EXPECT_EQ(usb.model, "SanDisk Ultra");
  // disk2 has no APFS volumes and no mount point, so no volume name is chosen.
  EXPECT_FALSE(usb.primary_volume_name);
  EXPECT_TRUE(report.disks[2].is_removable);  // ejectable by the registry
  // disk1 is physical and not external, so it stays internal even though ejectable.
  EXPECT_TRUE(report.disks[2].is_internal);
  const PhysicalDiskInfo& image = report.disks[4];
  // The image's model comes from its registry name, "Apple Disk Image Media", with the suffix cut.
  EXPECT_EQ(image.model, "Apple Disk Image");
  EXPECT_TRUE(image.is_disk_image);
  // Being an image overrides disk5's presence in the physical list.
  EXPECT_FALSE(image.is_internal);
  EXPECT_TRUE(report.disks[3].has_apfs);  // by its content
}

TEST(DiscoverDisks, PrimaryMountPoint) {
  struct Case {
    const char* name;
    PlistArray volumes;
    std::optional<std::string> mount;
    std::optional<std::string> volume_name;
  };
  const Case cases[] = {
      {"later of two under /Volumes",
       {volume("disk4s1", "One", "/Volumes/One"), volume("disk4s2", "Two", "/Volumes/Two")},
       "/Volumes/Two",
       "Two"},
      {"helper under /Volumes scores lowest",
       {volume("disk4s1", "Other", "/private/other"), volume("disk4s2", "Preboot", "/Volumes/Preboot")},
       "/private/other",
       "Other"},
      {"root beats the data volume",
       {volume("disk4s1", "Data", "/System/Volumes/Data"), volume("disk4s2", "Recovery", "/")},
       "/",
       "Recovery"},
      {"nothing mounted", {volume("disk4s1", "Quiet"), volume("disk4s2", "Still")}, std::nullopt, "Quiet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tools tools;
    tools.all = ok(dict({{"AllDisksAndPartitions",
                          arr({dict({{"APFSVolumes", arr(c.volumes)}, {"DeviceIdentifier", str("disk4")}})})}}));
    const auto report = discover_disks(tools.runner());
    ASSERT_EQ(report.disks.size(), 1u);
    EXPECT_EQ(report.disks[0].primary_mount_point, c.mount);
    EXPECT_EQ(report.disks[0].primary_volume_name, c.volume_name);
  }

  // Without a mounted APFS volume, the first mount point of any partition.
  Tools tools;
  PlistValue fat = part("disk2s1", "Windows_FAT_32");
  // part() takes no mount point, so the key is added afterwards through the mutable dict.
  fat.as_dict()->insert("MountPoint", str("/Volumes/STICK"));
  tools.all =
      ok(dict({{"AllDisksAndPartitions", arr({dict({{"DeviceIdentifier", str("disk2")},
                                                    {"Partitions", arr({part("disk2s2", "Apple_APFS"), fat})}})})}}));
  const auto report = discover_disks(tools.runner());
  ASSERT_EQ(report.disks.size(), 1u);
  EXPECT_EQ(report.disks[0].primary_mount_point, "/Volumes/STICK");
  // The name comes from the APFS partition disk2s2, not from the FAT partition that supplied the
  // mount.
  EXPECT_EQ(report.disks[0].primary_volume_name, "Apple_APFS");
}

TEST(DiscoverDisks, ToolFailures) {
  const Tools good = internal_machine();
  {
    Tools tools = good;
    // Only a listing tool that could not start sets this hint.
    tools.all = std::unexpected(std::string("No such file or directory (os error 2)"));
    const auto report = discover_disks(tools.runner());
    EXPECT_EQ(report.elevated_hint, "Could not execute diskutil.");
    EXPECT_TRUE(report.disks.empty());
  }
  // Each case reaches the listing tool but yields nothing usable: non-zero exit with valid output,
  // a time-out, a wrong value type, a top-level array, a binary plist header and an old-style text
  // plist. Each gives an empty report with no hint.
  for (const auto& failed :
       {ToolResult(host::ChildOutput{.exit_status = 1, .timed_out = false, .out = good.all->out}),
        ToolResult(host::ChildOutput{.exit_status = -1, .timed_out = true, .out = ""}),
        ToolResult(ok(dict({{"AllDisksAndPartitions", str("wrong type")}}))), ToolResult(ok(arr({}))),
        ToolResult(host::ChildOutput{.exit_status = 0, .timed_out = false, .out = "bplist00"}),
        ToolResult(
            host::ChildOutput{.exit_status = 0, .timed_out = false, .out = "{ AllDisksAndPartitions = (); }"})}) {
    Tools tools = good;
    tools.all = failed;
    const auto report = discover_disks(tools.runner());
    EXPECT_FALSE(report.elevated_hint);
    EXPECT_TRUE(report.disks.empty());
  }
  {
    // Physical list failed: every disk that is not a container is an image.
    Tools tools = good;
    // Without a physical list no disk can be shown to be real, and with no registry each model
    // falls back to the identifier.
    tools.physical = host::ChildOutput{.exit_status = 1, .timed_out = false, .out = ""};
    tools.registry = std::unexpected(std::string("not started"));
    const auto report = discover_disks(tools.runner());
    ASSERT_EQ(report.disks.size(), 2u);
    EXPECT_EQ(report.disks[0].identifier, "disk0");
    EXPECT_EQ(report.disks[0].transport, "Disk Image");
    EXPECT_FALSE(report.disks[0].is_internal);
    EXPECT_EQ(report.disks[0].model, "disk0");  // no registry: the identifier
    EXPECT_EQ(report.disks[1].transport, "APFS Container");
    EXPECT_EQ(report.elevated_hint, std::string(kRawDiskHint));
  }
}

TEST(DiscoverDisks, HungToolLeavesAUsableReport) {
  Tools tools = internal_machine();
  const ToolRunner canned = tools.runner();
  // The registry tool hangs; the runner's time-out ends it as a failure.
  const auto report = discover_disks([&](const ToolRequest& request) -> ToolResult {
    // The sleep runs far past the 300 ms limit, so the child is ended and reported as timed out;
    // the test takes about that long.
    if (request.path == kIoregPath) return host::run_child("/bin/sleep", {"30"}, 300ms);
    return canned(request);
  });
  ASSERT_EQ(report.disks.size(), 2u);
  // The registry is lost but the physical list still answered, so disk0 keeps its Internal
  // transport while its model falls back to the identifier.
  EXPECT_EQ(report.disks[0].model, "disk0");
  EXPECT_EQ(report.disks[0].transport, "Internal");

  // A runner that throws counts as a tool that could not start.
  const auto thrown = discover_disks([](const ToolRequest&) -> ToolResult { throw std::runtime_error("boom"); });
  EXPECT_EQ(thrown.elevated_hint, "Could not execute diskutil.");
}

TEST(DiscoverDisks, RegistryRecords) {
  Tools tools = internal_machine();
  tools.registry =
      ok(arr({media("disk0", "First Media"), str("junk"),
              dict({{"BSD Name", str("disk0")}, {"IORegistryEntryName", num(5)}, {"Whole", flag(true)}}),
              media("disk3", "  Padded Media  "),
              dict({{"BSD Name", str("disk3")}, {"IORegistryEntryName", str("Part")}, {"Whole", flag(false)}})}));
  const auto report = discover_disks(tools.runner());
  ASSERT_EQ(report.disks.size(), 2u);
  EXPECT_EQ(report.disks[0].model, "disk0");         // the later record, its name not a text
  // The suffix test runs on the raw "  Padded Media  ", which ends in spaces, so nothing is cut;
  // trimming then gives "Padded Media".
  EXPECT_EQ(report.disks[1].model, "Padded Media");  // " Media" only comes off the very end

  // " Media" cut from " Media" leaves nothing, so the model falls back to the identifier; "Media"
  // lacks the leading space and stays.
  tools.registry = ok(arr({media("disk0", " Media"), media("disk3", "Media")}));
  const auto short_names = discover_disks(tools.runner());
  EXPECT_EQ(short_names.disks[0].model, "disk0");  // empty after the cut: the identifier
  EXPECT_EQ(short_names.disks[1].model, "Media");
}

TEST(DiscoverDisks, MissingKeysAndWrongTypes) {
  Tools tools;
  // Size is a string, so the disk size reads as 0; disk6 is in the physical list, and the external
  // list fails, so the disk is Internal.
  tools.all = ok(dict({{"AllDisksAndPartitions",
                        arr({dict({{"DeviceIdentifier", str("disk6")},
                                   {"Size", str("12")},
                                   {"Partitions", arr({dict({{"Content", num(7)}, {"VolumeName", str("Named")}}),
                                                       dict({{"DeviceIdentifier", str("disk6s2")},
                                                             {"Content", str("Apple_HFS")},
                                                             {"MountPoint", str("")},
                                                             {"Size", PlistValue::integer(-5)}}),
                                                       str("skipped")})}})})}}));
  // Only text entries of WholeDisks count, so num(3) is ignored.
  tools.physical = ok(dict({{"WholeDisks", arr({str("disk6"), num(3)})}}));
  const auto report = discover_disks(tools.runner());
  ASSERT_EQ(report.disks.size(), 1u);
  const PhysicalDiskInfo& disk = report.disks[0];
  EXPECT_EQ(disk.size_bytes, 0u);
  EXPECT_EQ(disk.transport, "Internal");
  ASSERT_EQ(disk.partitions.size(), 2u);
  EXPECT_EQ(disk.partitions[0].identifier, "");
  EXPECT_EQ(disk.partitions[0].device_path, "/dev/");
  EXPECT_EQ(disk.partitions[0].fs_type, "");
  EXPECT_EQ(disk.partitions[0].name, "Named");
  EXPECT_EQ(disk.partitions[1].name, "Apple_HFS");
  EXPECT_EQ(disk.partitions[1].size_bytes, 0u);
  EXPECT_FALSE(disk.partitions[1].mount_point);
  EXPECT_FALSE(disk.has_apfs);
}

TEST(ParseApfsVolumeDict, Rules) {
  const auto snapshots =
      dict({{"DeviceIdentifier", str("disk3s1")},
            {"MountedSnapshots",
             arr({dict({{"SnapshotMountPoint", str("")}}), str("x"), dict({{"SnapshotMountPoint", str("/snap")}})})}});
  EXPECT_EQ(parse_apfs_volume_dict(snapshots)->mount_point, "/snap");
  const auto fallback =
      dict({{"DeviceIdentifier", str("disk3s1")}, {"APFSSnapshots", arr({dict({{"MountPoint", str("/old")}})})}});
  EXPECT_EQ(parse_apfs_volume_dict(fallback)->mount_point, "/old");
  // MountedSnapshots is present but of the wrong type, and that still blocks the APFSSnapshots
  // fallback. VolumeName is not text, so the default name is used rather than "Name". The size
  // comes from CapacityInUse, not Size, so a string there gives 0. Only a boolean Encrypted marks
  // encryption.
  const auto no_fall_through = dict({{"DeviceIdentifier", str("disk3s1")},
                                     {"MountedSnapshots", str("wrong")},
                                     {"APFSSnapshots", arr({dict({{"MountPoint", str("/old")}})})},
                                     {"VolumeName", num(4)},
                                     {"Name", str("Ignored")},
                                     {"CapacityInUse", str("9")},
                                     {"Size", num(99)},
                                     {"Encrypted", str("yes")},
                                     {"Encryption", flag(true)}});
  const auto parsed = parse_apfs_volume_dict(no_fall_through);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->mount_point);
  EXPECT_EQ(parsed->name, "APFS Volume");
  EXPECT_EQ(parsed->size_bytes, 0u);
  EXPECT_FALSE(parsed->is_encrypted);

  // A non-dict value, or an identifier that is not text, gives no record, while an empty
  // identifier text is accepted.
  EXPECT_FALSE(parse_apfs_volume_dict(str("disk3s1")));
  EXPECT_FALSE(parse_apfs_volume_dict(dict({{"DeviceIdentifier", num(1)}})));
  const auto empty_id = parse_apfs_volume_dict(dict({{"DeviceIdentifier", str("")}}));
  ASSERT_TRUE(empty_id);
  EXPECT_EQ(empty_id->device_path, "/dev/");
}

// Returns nothing when the fixture cannot be located or does not parse as an XML plist, so callers
// skip rather than fail.
std::optional<PlistValue> read_fixture(const std::string& name) {
  const auto path = testing::fixture("disktool/" + name);
  if (!path) return std::nullopt;
  const auto bytes = testing::read_file(*path);
  auto value = parse_xml_plist(bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

TEST(ParseApfsVolumeDict, RealToolOutput) {
  const auto locked = read_fixture("info-locked-volume.plist");
  const auto mounted = read_fixture("info-mounted-volume.plist");
  if (!locked || !mounted) GTEST_SKIP() << "fixtures disktool/*.plist not found (../shared/fixtures absent)";
  // The locked volume has no mount point and is marked encrypted.
  EXPECT_EQ(parse_apfs_volume_dict(*locked), (PhysicalPartitionInfo{.identifier = "disk5s1",
                                                                    .device_path = "/dev/disk5s1",
                                                                    .name = "v3-apfs",
                                                                    .fs_type = "APFS Volume",
                                                                    .size_bytes = 724992,
                                                                    .mount_point = std::nullopt,
                                                                    .is_apfs = true,
                                                                    .is_encrypted = true}));
  const auto open = parse_apfs_volume_dict(*mounted);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->mount_point, "/Volumes/v3-snapshots-apfs");
  EXPECT_EQ(open->name, "v3-snapshots-apfs");
  EXPECT_FALSE(open->is_encrypted);
}

TEST(DiscoverDisks, RealContainerListing) {
  // The volumes and stores of a real container listing, placed in a disk list
  // as its synthesized disk: the volumes are lent to the store's whole disk.
  const auto container = read_fixture("apfs-list-container.plist");
  if (!container) GTEST_SKIP() << "fixture disktool/apfs-list-container.plist not found";
  const PlistDict& c = *container->as_dict();
  Tools tools;
  // The container's own keys are renamed into the disk-list form, so the container appears as a
  // synthesized disk whose store is disk4s1.
  tools.all = ok(dict(
      {{"AllDisksAndPartitions", arr({dict({{"APFSPhysicalStores", *c.find("PhysicalStores")},
                                            {"APFSVolumes", *c.find("Volumes")},
                                            {"DeviceIdentifier", *c.find("ContainerReference")}}),
                                      dict({{"DeviceIdentifier", str("disk4")},
                                            {"Partitions", arr({part("disk4s1", "Apple_APFS", 1073700864)})}})})}}));
  tools.physical = ok(whole_disks({}));
  tools.registry = ok(arr({media("disk4", "Apple Disk Image Media")}));
  const auto report = discover_disks(tools.runner());
  ASSERT_EQ(report.disks.size(), 2u);
  const PhysicalDiskInfo& image = report.disks[0];  // disk4 sorts before disk5
  EXPECT_EQ(image.identifier, "disk4");
  EXPECT_EQ(image.transport, "Disk Image");
  EXPECT_TRUE(image.has_apfs);
  // Volumes from the container follow disk4's own partition, and the container disk keeps the
  // volumes as well.
  EXPECT_EQ(identifiers(image.partitions), (std::vector<std::string>{"disk4s1", "disk5s1", "disk5s2"}));
  EXPECT_EQ(image.partitions[1].name, "Data");
  EXPECT_EQ(image.partitions[1].size_bytes, 135168u);
  // Nothing is mounted, so the name falls back to the APFS partition's Content.
  EXPECT_EQ(image.primary_volume_name, "Apple_APFS");
  EXPECT_EQ(report.disks[1].transport, "APFS Container");
}

TEST(ExtractWholeDisksSet, OnlyTextsOfASuccessfulList) {
  // Only text entries are kept; num(1) is dropped.
  EXPECT_EQ(extract_whole_disks_set(ok(dict({{"WholeDisks", arr({str("disk0"), num(1), str("disk2")})}}))),
            (std::set<std::string>{"disk0", "disk2"}));
  // A start failure, a non-array WholeDisks, a top-level array and a non-zero exit each give an
  // empty set.
  EXPECT_TRUE(extract_whole_disks_set(std::unexpected(std::string("x"))).empty());
  EXPECT_TRUE(extract_whole_disks_set(ok(dict({{"WholeDisks", str("disk0")}}))).empty());
  EXPECT_TRUE(extract_whole_disks_set(ok(arr({str("disk0")}))).empty());
  auto failed = ok(whole_disks({"disk0"}));
  failed.exit_status = 1;
  EXPECT_TRUE(extract_whole_disks_set(failed).empty());
}

}  // namespace
}  // namespace vandrel::block
