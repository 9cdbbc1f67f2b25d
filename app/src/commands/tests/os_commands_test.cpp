// The operating-system commands through the real dispatcher: clones of real
// images checked with sha256sum, the portable kit, the eject's guard and the
// attach of a running drive, with a recording stand-in for every program.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "harness.h"
#include "vandrel/os/attached_mounts.h"
#include "vandrel/os/portable_kit.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::Harness;
using testing::quoted;

// What sha256sum prints for a file: the oracle for the clone's digest.
std::string sha256sum(const fs::path& file) {
  // sha256sum prints the 64 hex digits of the digest and then the file name, so the first 64
  // characters are the digest itself.
  const auto done = vandrel::testing::run_command({"sha256sum", file.string()});
  EXPECT_EQ(done.exit_code, 0);
  return done.out.substr(0, 64);
}

// Paths go through quoted so that any character survives as a JSON string. fmt prints the bool as
// true or false, which is valid JSON.
std::string clone_args(const fs::path& source, const fs::path& destination, bool digest) {
  return fmt::format(R"({{"sourcePath":{},"destPath":{},"verifySha256":{}}})", quoted(source.string()),
                     quoted(destination.string()), digest);
}

// Every program a command would run, kept instead of run, answered with
// success (or with `failure` when set). Only "rclone obscure" prints.
class Recorder {
 public:
  // The returned runner captures this, so the Recorder must outlive every AppState that holds it.
  // The mutex is there because commands may run on pool threads. Each request is recorded before
  // it is answered, so failing runs are recorded too.
  os::ProgramRunner runner() {
    return [this](const os::ProgramRequest& request) -> std::expected<host::ChildCapture, std::string> {
      std::lock_guard lock(mutex_);
      runs_.push_back(request);
      // Once fail_with has been called, every later request gets that capture. Nothing resets it.
      if (failure_) return *failure_;
      // Only a request whose first argument is "obscure" prints anything. The attach test expects
      // RCLONE_WEBDAV_PASS=OBSCURED, which shows that the printed trailing newline is dropped.
      const bool obscure = !request.args.empty() && request.args[0] == "obscure";
      return host::ChildCapture{.output = {.exit_status = 0, .timed_out = false, .out = obscure ? "OBSCURED\n" : ""},
                                .err = ""};
    };
  }
  // It returns the runs and empties the list, so each check sees only the runs since the previous
  // take.
  std::vector<os::ProgramRequest> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(runs_, {});
  }
  void fail_with(host::ChildCapture answer) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(answer);
  }

 private:
  std::mutex mutex_;
  std::vector<os::ProgramRequest> runs_;
  std::optional<host::ChildCapture> failure_;
};

// The program path comes first, followed by its arguments, in the order an argv would hold them.
std::vector<std::string> argv_of(const os::ProgramRequest& request) {
  std::vector<std::string> argv{request.path};
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  return argv;
}

// The sha256sum tool is the oracle for each digest. Destinations under missing "new/folders" show
// that the clone creates parent folders.
TEST(CloneApfsImage, CopiesRealImagesWithAndWithoutTheirDigest) {
  VANDREL_FIXTURE_OR_SKIP(raw, "apfs/dfvfs-apfs.raw");
  VANDREL_FIXTURE_OR_SKIP(udif, "udif/dfvfs-hfsplus_zlib.dmg");
  VANDREL_TOOL_OR_SKIP("sha256sum");
  const auto gunzipped = vandrel::testing::gunzipped_fixture("apfs/dissect-case_insensitive.bin.gz");
  if (!gunzipped) GTEST_SKIP() << "fixture apfs/dissect-case_insensitive.bin.gz not found";
  const vandrel::testing::TempDir dir;
  Harness harness;
  // The source that is open makes no difference: a clone of its own path
  // reads beside the session, and any other path is read as well.
  ASSERT_TRUE(harness.call("open_apfs_source", fmt::format(R"({{"path":{}}})", quoted(raw.string()))).ok);

  for (const fs::path& source : {raw, *gunzipped}) {
    SCOPED_TRACE(source);
    // Neither "new" nor "folders" exists yet when the clone runs.
    const fs::path with_digest = dir / "new" / "folders" / (source.filename().string() + ".img");
    const auto reply = harness.ok("clone_apfs_image", clone_args(source, with_digest, true));
    const std::string digest = sha256sum(source);
    // Dumps of ordered_json are compared, so the key order sourcePath, destinationPath,
    // bytesCopied, sha256 is checked along with the values.
    EXPECT_EQ(reply.dump(), ordered_json({{"sourcePath", source.string()},
                                          {"destinationPath", with_digest.string()},
                                          {"bytesCopied", fs::file_size(source)},
                                          {"sha256", digest}})
                                .dump());
    EXPECT_EQ(sha256sum(with_digest), digest);

    const fs::path plain = dir / (source.filename().string() + ".plain");
    const auto without = harness.ok("clone_apfs_image", clone_args(source, plain, false));
    // Without verification, sha256 is JSON null, but the copy is still identical, as the digest of
    // the copy below shows.
    EXPECT_EQ(without["sha256"], nullptr);
    EXPECT_EQ(without["bytesCopied"], fs::file_size(source));
    EXPECT_EQ(sha256sum(plain), digest);
  }

  // A UDIF image becomes the raw disk inside it, not a copy of the file.
  const auto expanded = harness.ok("clone_apfs_image", clone_args(udif, dir / "udif.img", true));
  // bytesCopied is the size of the disk expanded from the image, and the written file has that
  // size too, not the size of the image file.
  EXPECT_EQ(expanded["bytesCopied"], 1'954'304u);
  EXPECT_EQ(fs::file_size(dir / "udif.img"), 1'954'304u);
  const std::string udif_digest = sha256sum(dir / "udif.img");
  EXPECT_EQ(expanded["sha256"], udif_digest);
  EXPECT_TRUE(udif_digest.starts_with("c86d3616") && udif_digest.ends_with("eaf58")) << udif_digest;
}

TEST(CloneApfsImage, RefusalsLeaveNoDestination) {
  VANDREL_FIXTURE_OR_SKIP(udif, "udif/hfsplus_bzip2.dmg");
  const vandrel::testing::TempDir dir;
  // These 8192 bytes are the source of the "onto itself" row. Their size is checked again at the
  // end to show the refusal did not truncate the file.
  vandrel::testing::write_file(dir / "disk.raw", std::vector<std::byte>(8192, std::byte{0x42}));
  const struct {
    const char* name;
    std::string args;
    std::string error;
  } cases[] = {
      {"source missing", clone_args(dir / "absent.raw", dir / "out" / "a.img", true),
       "I/O error: No such file or directory (os error 2)"},
      {"onto itself", clone_args(dir / "disk.raw", dir / "disk.raw", false),
       fmt::format("Refusing to clone {} onto itself.", (dir / "disk.raw").string())},
      {"unreadable chunk", clone_args(udif, dir / "out" / "b.img", true),
       "Unsupported compression method in disk image: UDIF chunk type 0x80000006 (convert DMG via 'hdiutil "
       "convert -format UDTO' for universal raw access)"},
      {"digest flag missing", fmt::format(R"({{"sourcePath":"/a","destPath":"/b"}})"),
       "invalid args `verifySha256` for command `clone_apfs_image`: command clone_apfs_image missing required key "
       "verifySha256"},
  };
  // Every row fails: a missing source, identical source and destination, an image chunk type that
  // cannot be read, and a missing verifySha256, which is a decoding error.
  Harness harness;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harness.call("clone_apfs_image", c.args), (CommandReply{.ok = false, .text = c.error}));
  }
  // A refused clone leaves no destination file, not even for the unreadable image, whose refusal
  // comes from reading its chunks.
  EXPECT_FALSE(fs::exists(dir / "out" / "a.img"));
  EXPECT_FALSE(fs::exists(dir / "out" / "b.img"));
  EXPECT_EQ(fs::file_size(dir / "disk.raw"), 8192u);
}

TEST(CreatePortableAccessKit, WritesTheKitIntoANewFolder) {
  // The expected reply below lists exactly three files, so the test skips when
  // find_local_dist_releases finds a folder.
  if (os::find_local_dist_releases()) GTEST_SKIP() << "a dist-releases folder lies beside the test program";
  const vandrel::testing::TempDir dir;
  // Neither "stick" nor "kit" exists yet, so the command must create the whole chain.
  const fs::path kit = dir / "stick" / "kit";
  Harness harness;
  const auto reply = harness.ok("create_portable_access_kit", fmt::format(R"({{"destDir":{}}})", quoted(kit.string())));
  const std::vector<std::string> names = {"README-Vandrel.md", "Open-APFS-Windows.ps1", "open-apfs-linux.sh"};
  ordered_json want = ordered_json::array();
  for (const std::string& name : names) want.push_back((kit / name).string());
  // The reply is a JSON array of the written paths in this order.
  EXPECT_EQ(reply, want);
  for (const std::string& name : names) EXPECT_GT(fs::file_size(kit / name), 0u) << name;
  struct stat status{};
  ASSERT_EQ(::stat((kit / "open-apfs-linux.sh").c_str(), &status), 0);
  // The 07777 mask drops the file-type bits from st_mode and keeps the permission and special
  // bits. The Linux script must be exactly rwxr-xr-x.
  EXPECT_EQ(status.st_mode & 07777, 0755u);

  // A folder that cannot be made is the answer, as the system words it.
  vandrel::testing::write_file(dir / "file", {});
  // "file" is a regular file, so a folder cannot be made beneath it. The reply is the system's own
  // error text for that.
  EXPECT_EQ(harness.call("create_portable_access_kit",
                         fmt::format(R"({{"destDir":{}}})", quoted((dir / "file" / "kit").string()))),
            (CommandReply{.ok = false, .text = "Not a directory (os error 20)"}));
}

// A machine with an internal disk, an external one with a mounted partition
// and a synthesized container.
// A whole disk of this machine that the kernel shows as a physical device not
// in use as swap. The fake discovery below calls it external, so the guard
// lets it through to the recorder; nothing is really ejected.
std::optional<std::string> physical_disk_here() {
  // The whole of /proc/swaps is read as one text. A disk is rejected when "/dev/" plus its name
  // occurs anywhere in that text. For example, swap on /dev/sda2 contains "/dev/sda", so sda is
  // skipped as well.
  std::ifstream swaps_file("/proc/swaps");
  const std::string swaps{std::istreambuf_iterator<char>(swaps_file), {}};
  std::error_code error;
  // The error_code overload means a missing /sys/block just yields no entries and the function
  // returns nullopt instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block", error)) {
    const std::string name = entry.path().filename();
    const auto device = std::filesystem::canonical(entry.path(), error);
    // Each /sys/block entry is a symlink. Resolving it tells kernel-made devices, under
    // /devices/virtual/, apart from hardware, and the loop skips those devices.
    if (error || device.string().find("/devices/virtual/") != std::string::npos) continue;
    if (swaps.find("/dev/" + name) == std::string::npos) return name;
  }
  return std::nullopt;
}

// This builds a report with an internal nvme0n1, the given external disk with one mounted vfat
// partition, and a synthesized disk5 marked external. Each guard refusal in the eject test is
// aimed at one of these.
block::DiskDiscoveryReport machine(const std::string& external_id) {
  const auto disk = [](std::string id, bool internal) {
    block::PhysicalDiskInfo d;
    d.identifier = id;
    d.device_path = "/dev/" + id;
    d.is_internal = internal;
    d.transport = internal ? "Internal" : "External";
    return d;
  };
  block::PhysicalDiskInfo internal = disk("nvme0n1", true);
  block::PhysicalDiskInfo external = disk(external_id, false);
  // The partition's identifier is the disk's plus "1", for example "sdb1". The eject test expects
  // that partition path to be refused as not a whole disk.
  external.partitions.push_back({.identifier = external_id + "1",
                                 .device_path = "/dev/" + external_id + "1",
                                 .name = "",
                                 .fs_type = "vfat",
                                 .size_bytes = 1,
                                 .mount_point = "/media/usb",
                                 .is_apfs = false,
                                 .is_encrypted = false});
  block::PhysicalDiskInfo container = disk("disk5", false);
  container.is_synthesized = true;
  block::DiskDiscoveryReport report;
  report.disks = {internal, external, container};
  return report;
}

TEST(SafeEjectPhysicalDisk, RefusesBeforeRunningAnythingAndNeverTouchesTheDiskList) {
  // The counter lives behind a shared_ptr so the discovery lambda, which is copied into AppState
  // and may run on another thread, can count every discovery.
  auto discoveries = std::make_shared<std::atomic<int>>(0);
  Recorder recorder;
  const std::optional<std::string> here = physical_disk_here();
  // When this machine has no suitable disk, "sdb" fills the external slot and only the refusals
  // below run.
  const std::string sdb = here.value_or("sdb");
  Harness harness(AppState::create(
      [discoveries, sdb] {
        ++*discoveries;
        return machine(sdb);
      },
      {}, recorder.runner()));
  // Empty, blank and option-like texts are refused as invalid paths. The internal disk is refused
  // by name and by /dev path, a partition or unknown device as not a listed whole disk, and the
  // synthesized disk5 as not physical.
  const struct {
    std::string device;
    std::string error;
  } refusals[] = {
      {"", "Invalid device path."},
      {"   ", "Invalid device path."},
      {"-f", "Invalid device path."},
      {" --help", "Invalid device path."},
      {"nvme0n1", "Safety guard refused to eject internal system disk '/dev/nvme0n1'."},
      {"/dev/nvme0n1", "Safety guard refused to eject internal system disk '/dev/nvme0n1'."},
      {"/dev/sdb1", "Safety guard refused to eject '/dev/sdb1': it is not a whole disk that disk discovery lists."},
      {"/dev/" + sdb + "1",
       "Safety guard refused to eject '/dev/" + sdb + "1': it is not a whole disk that disk discovery lists."},
      {"sdz", "Safety guard refused to eject 'sdz': it is not a whole disk that disk discovery lists."},
      {"disk5", "Safety guard refused to eject 'disk5': it is not an external physical disk."},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(harness.call("safe_eject_physical_disk", fmt::format(R"({{"devicePath":{}}})", quoted(c.device))),
              (CommandReply{.ok = false, .text = c.error}));
    // After each refusal the recorder is empty, so a refused eject runs no program.
    EXPECT_TRUE(recorder.take().empty());
  }

  // An external disk: its mounted partition is unmounted, then it is powered
  // off; the tools print nothing, so the reply is the empty text.
  // (Only where this machine has a physical disk for the kernel to agree.)
  if (here) {
    // The blank and newline around the bare name are trimmed. The mounted partition is unmounted
    // first and the disk powered off second. The reply is an empty JSON string.
    EXPECT_EQ(harness.call("safe_eject_physical_disk", fmt::format(R"({{"devicePath":" {}\n"}})", sdb)),
              (CommandReply{.ok = true, .text = R"("")"}));
    std::vector<std::vector<std::string>> ran;
    for (const auto& request : recorder.take()) ran.push_back(argv_of(request));
    EXPECT_EQ(ran, (std::vector<std::vector<std::string>>{
                       {"/usr/bin/udisksctl", "unmount", "--block-device", "/dev/" + sdb + "1"},
                       {"/usr/bin/udisksctl", "power-off", "--block-device", "/dev/" + sdb}}));
    // The failure's standard error, trimmed of its newlines, becomes the reply. Its standard
    // output, "ignored", does not appear.
    recorder.fail_with(
        {.output = {.exit_status = 1, .timed_out = false, .out = "ignored"}, .err = "\nTarget is busy\n"});
    EXPECT_EQ(harness.call("safe_eject_physical_disk", fmt::format(R"({{"devicePath":"/dev/{}"}})", sdb)),
              (CommandReply{.ok = false, .text = "Target is busy"}));
  }

  // Each eject ran a discovery of its own and left the cache empty: the disk
  // list still has to discover.
  const int by_ejects = discoveries->load();
  // All ten refusals are counted, and the four invalid texts never reach discovery, which leaves
  // 6. When here is set, the two ejects above add 2, giving 8.
  EXPECT_EQ(by_ejects, here ? 8 : 6);  // the four invalid texts are refused before discovery
  ASSERT_TRUE(harness.call("discover_disks", "{}").ok);
  // discover_disks runs one discovery of its own, which shows that the ejects did not fill the
  // cache it reads.
  EXPECT_EQ(discoveries->load(), by_ejects + 1);
}

// Each test starts with the raw image open and one running WebDAV drive that requires
// authentication, and keeps its url and token. Everything the process prints is captured so
// TearDown can check that the token never appears there.
class AttachWebdavOs : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto raw = vandrel::testing::fixture("apfs/dfvfs-apfs.raw");
    // GTEST_SKIP in SetUp ends SetUp early. capturing_ then stays false, so TearDown does not
    // collect captures that were never started.
    if (!raw) GTEST_SKIP() << "fixture apfs/dfvfs-apfs.raw not found (../shared/fixtures absent)";
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    capturing_ = true;
    ASSERT_TRUE(harness_.call("open_apfs_source", fmt::format(R"({{"path":{}}})", quoted(raw->string()))).ok);
    // Port 0 lets the drive take a free port. The actual port is part of the returned url, as the
    // refusal test extracts it.
    started_ = harness_.call("start_webdav_drive", R"({"volumeIndex":0,"port":0,"requireAuth":true})");
    ASSERT_TRUE(started_.ok) << started_.text;
    const auto payload = ordered_json::parse(started_.text);
    url_ = payload["info"]["url"];
    token_ = payload["token"];
  }
  void TearDown() override {
    // on_exit detaches the mounts from the process-wide registry, so the next test starts with an
    // empty registry even if this one skipped.
    harness_.dispatcher().on_exit();  // as the application does: the registry of attached mounts is shared
    if (!capturing_) return;
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Handed on, so the test's own failure messages are still seen.
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    // Nothing the process printed carries the token.
    EXPECT_EQ(err.find(token_), std::string::npos) << err;
    EXPECT_EQ(out.find(token_), std::string::npos) << out;
  }

  // A null user is sent as JSON null. The other values are quoted as JSON strings.
  CommandReply attach(const std::string& url, const std::string& mount_point, const char* user,
                      const std::string& token) {
    return harness_.call("attach_webdav_os",
                         fmt::format(R"({{"url":{},"driveOrMountpoint":{},"username":{},"token":{}}})", quoted(url),
                                     quoted(mount_point), user ? quoted(user) : "null", quoted(token)));
  }

  Recorder recorder_;
  // Members are built in declaration order, so recorder_ exists before harness_ takes its runner,
  // and harness_ is destroyed first.
  Harness harness_{AppState::create([] { return block::DiskDiscoveryReport{}; }, {}, recorder_.runner())};
  bool capturing_ = false;
  CommandReply started_;
  std::string url_;
  std::string token_;
  vandrel::testing::TempDir dir_;
};

TEST_F(AttachWebdavOs, MountsARunningDriveWithTheTokenOnlyOnStandardInput) {
  const fs::path mount_point = dir_ / "mnt" / "drive";
  const auto reply = attach(url_, mount_point.string(), "vandrel", token_);
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, ordered_json({{"mounted", true},
                                      {"target", mount_point.string()},
                                      {"message", "Mounted read-only APFS virtual drive at " + mount_point.string()}})
                            .dump());
  EXPECT_TRUE(fs::is_directory(mount_point));

  const auto runs = recorder_.take();
  // The five runs are: obscure the token, mount, confirm the mount point, list it, and open it on
  // the desktop.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(argv_of(runs[0]), (std::vector<std::string>{"/usr/bin/rclone", "obscure", "-"}));
  // The token reaches the obscure run only on standard input, followed by a newline.
  EXPECT_EQ(runs[0].input, token_ + "\n");
  EXPECT_EQ(argv_of(runs[1]),
            (std::vector<std::string>{"/usr/bin/rclone", "mount", "--read-only", ":webdav:", mount_point.string()}));
  EXPECT_EQ(argv_of(runs[2]), (std::vector<std::string>{"/usr/bin/mountpoint", "-q", mount_point.string()}));
  EXPECT_EQ(argv_of(runs[3]), (std::vector<std::string>{"/usr/bin/ls", "-A", "--", mount_point.string()}));
  // The mount reads no config file and gets the address, user and obscured password from its
  // environment.
  EXPECT_EQ(runs[1].environment,
            (std::vector<std::string>{"RCLONE_CONFIG=/dev/null", "RCLONE_WEBDAV_URL=" + url_,
                                      "RCLONE_WEBDAV_USER=vandrel", "RCLONE_WEBDAV_PASS=OBSCURED"}));
  EXPECT_EQ(argv_of(runs[4]), (std::vector<std::string>{"/usr/bin/xdg-open", mount_point.string()}));
  // The token is on no command line and in no environment, and of every
  // reply only the start's carries it.
  for (const auto& run : runs) {
    for (const std::string& arg : argv_of(run)) EXPECT_EQ(arg.find(token_), std::string::npos) << arg;
    for (const std::string& entry : run.environment) EXPECT_EQ(entry.find(token_), std::string::npos) << entry;
  }
  EXPECT_EQ(harness_.call("list_webdav_drives").text.find(token_), std::string::npos);
  // Only the reply of start_webdav_drive carries the token, while the drive listing does not.
  EXPECT_NE(started_.text.find(token_), std::string::npos);

  // The mount tool's failure is the answer, trimmed.
  recorder_.fail_with({.output = {.exit_status = 1, .timed_out = false, .out = ""}, .err = "fuse: device not found\n"});
  // The mount tool's error text is trimmed of its newline and prefixed with "rclone mount failed:
  // ".
  EXPECT_EQ(attach(url_, mount_point.string(), nullptr, ""),
            (CommandReply{.ok = false, .text = "rclone mount failed: fuse: device not found"}));
}

// The attached mounts of the registry leave with their drive: at its stop,
// at the source's close and at the application's exit.
TEST_F(AttachWebdavOs, StopCloseAndExitDetachTheDrivesMounts) {
  // It reads the process-wide registry and returns targets in the registry's own order.
  const auto attached_targets = [] {
    std::vector<std::string> targets;
    for (const auto& attached : os::attached_mounts().list()) targets.push_back(attached.target);
    return targets;
  };
  const auto start = [this] {
    const auto started = harness_.call("start_webdav_drive", R"({"volumeIndex":0,"port":0,"requireAuth":true})");
    EXPECT_TRUE(started.ok) << started.text;
    return ordered_json::parse(started.text);
  };
  // This is the id of the drive that SetUp started.
  const std::string id = ordered_json::parse(started_.text)["info"]["id"];
  const auto other = start();
  const std::string a = (dir_ / "a").string(), b = (dir_ / "b").string();
  ASSERT_TRUE(attach(url_, a, "vandrel", token_).ok);
  ASSERT_TRUE(attach(other["info"]["url"], b, "vandrel", other["token"]).ok);
  EXPECT_EQ(attached_targets(), (std::vector<std::string>{a, b}));
  // Stopping the first drive removes only its mount at a.
  EXPECT_EQ(harness_.call("stop_webdav_drive", fmt::format(R"({{"id":{}}})", quoted(id))).text, "true");
  EXPECT_EQ(attached_targets(), std::vector<std::string>{b});
  // Closing the source removes the remaining mount of the second drive.
  EXPECT_TRUE(harness_.call("close_apfs_source").ok);
  EXPECT_EQ(attached_targets(), std::vector<std::string>{});

  const auto raw = vandrel::testing::fixture("apfs/dfvfs-apfs.raw");
  ASSERT_TRUE(harness_.call("open_apfs_source", fmt::format(R"({{"path":{}}})", quoted(raw->string()))).ok);
  const auto third = start();
  ASSERT_TRUE(attach(third["info"]["url"], a, "vandrel", third["token"]).ok);
  EXPECT_EQ(attached_targets(), std::vector<std::string>{a});
  // on_exit removes the third drive's mount. TearDown's later on_exit then finds nothing attached.
  harness_.dispatcher().on_exit();
  EXPECT_EQ(attached_targets(), std::vector<std::string>{});
}

TEST_F(AttachWebdavOs, RefusesEveryAddressThatNoRunningDriveHas) {
  const std::string port = url_.substr(std::string_view("http://127.0.0.1:").size());
  const std::string other_port = port == "1/" ? "2/" : "1/";
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {"http://127.0.0.1:" + other_port,
       "No running virtual drive has the address http://127.0.0.1:" + other_port + "."},
      {url_ + "sub/", fmt::format("No running virtual drive has the address {}sub/.", url_)},
      {url_.substr(0, url_.size() - 1),
       fmt::format("No running virtual drive has the address {}.", url_.substr(0, url_.size() - 1))},
      {"http://localhost:" + port, "Only localhost (127.0.0.1) Vandrel WebDAV URLs are permitted."},
      {"http://vandrel:" + token_ + "@127.0.0.1:" + port,
       "Only localhost (127.0.0.1) Vandrel WebDAV URLs are permitted."},
  };
  const fs::path mount_point = dir_ / "never";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(attach(c.url, mount_point.string(), "vandrel", token_), (CommandReply{.ok = false, .text = c.error}));
  }
  // Once stopped, a drive's address is refused as well.
  const std::string id = ordered_json::parse(started_.text)["info"]["id"];
  EXPECT_EQ(harness_.call("stop_webdav_drive", fmt::format(R"({{"id":{}}})", quoted(id))).text, "true");
  EXPECT_EQ(attach(url_, mount_point.string(), "vandrel", token_),
            (CommandReply{.ok = false, .text = fmt::format("No running virtual drive has the address {}.", url_)}));
  // No refusal ran any program or created the mount point.
  EXPECT_TRUE(recorder_.take().empty());
  EXPECT_FALSE(fs::exists(mount_point));
}

}  // namespace
}  // namespace vandrel::app

namespace vandrel::app {
namespace {

// Opening a mounted folder's file in the desktop, with stand-ins for the
// opener and the file manager's bus call that record their arguments; on a
// raw source nothing is looked at.
TEST(OpenInOs, OpensAndRevealsOnlyMountedFiles) {
  vandrel::testing::TempDir temp;
  // The temporary folder is made canonical so the paths recorded by the opener match the resolved
  // paths the command passes to it.
  const fs::path volume = fs::canonical(temp.path()) / "volume";
  fs::create_directories(volume / "docs");
  std::ofstream(volume / "docs/a.txt") << "a";
  const fs::path record = temp / "record";
  const fs::path opener = temp / "opener.sh";
  const fs::path bus = temp / "bus.sh";
  // The opener script appends "open" and its arguments to the record file, one line per call.
  std::ofstream(opener) << "#!/bin/sh\necho \"open $*\" >> '" << record.string() << "'\n";
  // The file manager cannot be asked: revealing opens the folder instead.
  std::ofstream(bus) << "#!/bin/sh\nexit 1\n";
  // owner_all gives the owner read, write and execute permission, so the scripts can be run.
  fs::permissions(opener, fs::perms::owner_all);
  fs::permissions(bus, fs::perms::owner_all);
  // The runner argument is left empty and only the desktop opener is replaced.
  Harness harness(AppState::create([] { return block::DiskDiscoveryReport{}; }, {}, {},
                                   DesktopOpener{.open_program = opener.string(), .bus_program = bus.string()}));
  const auto open_args = [](std::string_view path, bool reveal) {
    return fmt::format(R"({{"volumeIndex":0,"path":{},"revealOnly":{}}})", quoted(std::string(path)), reveal);
  };
  harness.ok("open_apfs_source", fmt::format(R"({{"path":{}}})", quoted(volume.string())));
  EXPECT_EQ(harness.call("open_apfs_entry_in_os", open_args("/docs/a.txt", false)),
            (CommandReply{.ok = true, .text = "null"}));
  // The relative "docs/a.txt" resolves like "/docs/a.txt", and revealing opens the containing
  // folder "docs".
  EXPECT_EQ(harness.call("open_apfs_entry_in_os", open_args("docs/a.txt", true)),
            (CommandReply{.ok = true, .text = "null"}));
  EXPECT_EQ(harness.call("open_apfs_entry_in_os", open_args("/docs/missing.txt", false)),
            (CommandReply{.ok = false, .text = "Öğe disk üzerinde bulunamadı."}));
  // The record holds exactly two lines, so the missing file reached neither program.
  const auto recorded = vandrel::testing::read_file(record);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(recorded.data()), recorded.size()),
            fmt::format("open {}\nopen {}\n", (volume / "docs/a.txt").string(), (volume / "docs").string()));

  VANDREL_FIXTURE_OR_SKIP(raw, "apfs/dfvfs-apfs.raw");
  harness.ok("open_apfs_source", fmt::format(R"({{"path":{}}})", quoted(raw.string())));
  // A raw image refuses with its own message without looking at the path. /nowhere does not exist,
  // yet the reply is not the missing-entry text.
  EXPECT_EQ(harness.call("open_apfs_entry_in_os", open_args("/nowhere", true)),
            (CommandReply{.ok = false,
                          .text = "Ham APFS disk imajlarındaki dosyaları işletim sisteminde açmak için önce Dışa "
                                  "Aktar veya Sanal Sürücü (WebDAV) kullanın."}));
}

}  // namespace
}  // namespace vandrel::app
