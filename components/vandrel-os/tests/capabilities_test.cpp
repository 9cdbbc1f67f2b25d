/*
 * Tests the PATH search in command_exists and the mount-readiness report from
 * environment_capabilities. ScopedPath sets PATH around each case, so results depend only on
 * fixture folders inside a TempDir. The capability test also points rclone, udisksctl and the FUSE
 * device at entries of a temp folder: "absent" names nothing there and "folder" names a directory.
 * Each table row runs under a SCOPED_TRACE, so a failure names its case.
 */
#include "vandrel/os/capabilities.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>

#include "vandrel/testing/fixtures.h"

namespace vandrel::os {
namespace {

namespace fs = std::filesystem;

// Sets PATH for one test and puts the old value back.
class ScopedPath {
 public:
  // The old value is read before anything changes. Passing std::nullopt unsets PATH for the test
  // instead of setting it to an empty value.
  explicit ScopedPath(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    if (value)
      ::setenv("PATH", value->c_str(), 1);
    else
      ::unsetenv("PATH");
  }
  ~ScopedPath() {
    if (old_)
      ::setenv("PATH", old_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }

 private:
  // Left empty when PATH was unset on entry, so the destructor unsets it again rather than setting
  // it to an empty string.
  std::optional<std::string> old_;
};

TEST(CommandExists, LooksForRegularFilesAlongPath) {
  const testing::TempDir dir;
  fs::create_directories(dir / "opt/bin");
  fs::create_directories(dir / "usr/bin");
  testing::write_file(dir / "opt/bin/apfs-fuse", {});  // not executable: still counts
  // Leaving only the owner read bit makes the "not executable" case real, so the lookup must not
  // demand the execute bit.
  fs::permissions(dir / "opt/bin/apfs-fuse", fs::perms::owner_read);
  // A directory that carries a command's name must not count as the command.
  fs::create_directories(dir / "usr/bin/folder-tool");
  testing::write_file(dir / "usr/bin/real", {});
  // "linked" resolves to a regular file and counts. "dangling" points at nothing and must not
  // count.
  fs::create_symlink(dir / "usr/bin/real", dir / "usr/bin/linked");
  fs::create_symlink(dir / "usr/bin/absent", dir / "usr/bin/dangling");
  // The doubled colon leaves an empty entry between the two folders, so finding "linked" proves
  // the search carries on past it to usr/bin.
  const std::string path = (dir / "opt/bin").string() + "::" + (dir / "usr/bin").string();
  // Besides the file kinds above, the table checks that an unset PATH and an empty PATH both find
  // nothing, and that a folder written with a trailing slash still matches.
  const struct {
    std::optional<std::string> path;
    std::string name;
    bool found;
  } cases[] = {
      {path, "apfs-fuse", true},    {path, "linked", true},
      {path, "folder-tool", false}, {path, "dangling", false},
      {path, "absent", false},      {std::nullopt, "apfs-fuse", false},
      {"", "apfs-fuse", false},     {(dir / "opt/bin").string() + "/", "apfs-fuse", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " on " + c.path.value_or("(unset)"));
    const ScopedPath scoped(c.path);
    EXPECT_EQ(command_exists(c.name), c.found);
  }

  // An empty piece is the current folder.
  const auto cwd = fs::current_path();
  // With opt/bin as the working folder, the empty entry after the nonexistent folder is the only
  // place apfs-fuse can be found.
  fs::current_path(dir / "opt/bin");
  {
    const ScopedPath scoped(std::string("/nonexistent::"));
    EXPECT_TRUE(command_exists("apfs-fuse"));
  }
  // EXPECT_TRUE does not leave the test, so the process-wide working folder is put back for later
  // tests.
  fs::current_path(cwd);
}

TEST(EnvironmentCapabilities, NamesWhatTheMachineLacks) {
  const testing::TempDir dir;
  // Plain files stand in for rclone, udisksctl and the FUSE device node. Each row picks which of
  // them exists by name.
  testing::write_file(dir / "fuse", {});
  testing::write_file(dir / "rclone", {});
  testing::write_file(dir / "udisksctl", {});
  fs::create_directory(dir / "folder");
  // uname supplies the machine string that caps.arch must match exactly.
  struct utsname machine{};
  ASSERT_EQ(::uname(&machine), 0);
  // Expected guidance is built by joining these constants. For example, "nothing" expects
  // cannot_attach followed by cannot_eject.
  const std::string ready(kGuidanceReady);
  const std::string cannot_attach(kGuidanceCannotAttach);
  const std::string cannot_eject(kGuidanceCannotEject);
  // Trace of "old fusermount, no udisksctl": rclone is a file and fusermount is on PATH, so FUSE
  // counts as present even with no device. Only udisksctl is missing, so the guidance is ready +
  // cannot_eject.
  const struct {
    std::string name;
    std::vector<std::string> tools;         // on PATH
    std::string rclone, udisksctl, device;  // names in `dir`
    bool fuse;
    bool apfs_fuse;
    std::vector<std::string> missing;
    std::string guidance;
  } cases[] = {
      {"nothing",
       {},
       "absent",
       "absent",
       "absent",
       false,
       false,
       {"rclone", "FUSE", "udisksctl"},
       cannot_attach + cannot_eject},
      {"everything", {"apfs-fuse"}, "rclone", "udisksctl", "fuse", true, true, {}, ready},
      {"fuse device only", {}, "absent", "udisksctl", "fuse", true, false, {"rclone"}, cannot_attach},
      {"fusermount3, rclone a folder",
       {"fusermount3"},
       "folder",
       "udisksctl",
       "absent",
       true,
       false,
       {"rclone"},
       cannot_attach},
      {"old fusermount, no udisksctl",
       {"fusermount"},
       "rclone",
       "absent",
       "absent",
       true,
       false,
       {"udisksctl"},
       ready + cannot_eject},
      {"no FUSE", {}, "rclone", "udisksctl", "absent", false, false, {"FUSE"}, cannot_attach},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bin folder for each row stops tools from earlier rows leaking in. PATH then holds
    // only this folder.
    const testing::TempDir bin;
    for (const auto& tool : c.tools) testing::write_file(bin / tool, {});
    const ScopedPath scoped(bin.path().string());
    const EnvironmentCapabilities caps = environment_capabilities({.rclone = (dir / c.rclone).string(),
                                                                   .udisksctl = (dir / c.udisksctl).string(),
                                                                   .fuse_device = (dir / c.device).string()});
    EXPECT_EQ(caps.os, "linux");
    EXPECT_EQ(caps.arch, machine.machine);
    EXPECT_TRUE(caps.webdav_supported);
    // A native mount tool is reported only when rclone names a regular file. The "folder" row gets
    // nullopt.
    EXPECT_EQ(caps.native_mount_tool, c.rclone == "rclone" ? std::optional<std::string>("rclone mount") : std::nullopt);
    EXPECT_EQ(caps.fuse_available, c.fuse);
    EXPECT_FALSE(caps.winfsp_available);
    EXPECT_EQ(caps.apfs_fuse_available, c.apfs_fuse);
    EXPECT_EQ(caps.missing_tools, c.missing);
    EXPECT_EQ(caps.mount_guidance, c.guidance);
  }
}

}  // namespace
}  // namespace vandrel::os
