#include "vandrel/mount/attach.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drive_test_support.h"
#include "vandrel/mount/webdav_server.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::mount {
namespace {

namespace fs = std::filesystem;

struct Recorder {
  std::vector<ProgramRequest> runs;
  ProgramRunner runner() {
    return [this](const ProgramRequest& request) -> std::expected<host::ChildCapture, std::string> {
      runs.push_back(request);
      if (request.args.size() == 2 && request.args[0] == "obscure")
        return host::ChildCapture{.output = {.exit_status = 0, .timed_out = false, .out = "OBSCURED\n"}, .err = ""};
      return host::ChildCapture{.output = {.exit_status = 0, .timed_out = false, .out = ""}, .err = ""};
    };
  }
};

TEST(AttachWebdavToOs, RefusesEveryUrlButALoopbackDrive) {
  const char* refused[] = {
      "http://localhost:18443/",          "https://127.0.0.1:18443/",       "http://127.0.0.1",
      "http://127.0.0.1:",                "http://127.0.0.1:/",             "http://127.0.0.1:0",
      "http://127.0.0.1:65536/",          "http://127.0.0.1:018443/",       "http://127.0.0.1:18443?x=1",
      "http://127.0.0.1:18443/#frag",     "http://127.0.0.1:18443/a b",     "http://127.0.0.1:18443/\n--config",
      "http://127.0.0.1:18443@evil/",     "http://127.0.0.1:18443/%zz",     "http://127.0.0.1:18443/%4",
      "http://127.0.0.1.evil:18443/",     "http://127.0.0.1:18443\\x",      "http://127.0.0.1:18443/\"",
  };
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    Recorder recorder;
    const auto result = attach_webdav_to_os(url, std::nullopt, "vandrel", "token", recorder.runner());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Only localhost (127.0.0.1) Vandrel WebDAV URLs are permitted.");
    EXPECT_TRUE(recorder.runs.empty());
  }
  for (const char* url : {"http://127.0.0.1:18443", "http://127.0.0.1:1/", "http://127.0.0.1:65535/a/b%20c/"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(is_loopback_drive_url(url));
  }
}

TEST(AttachWebdavToOs, CredentialsGoThroughTheEnvironmentOnly) {
  const testing::TempDir dir;
  const struct {
    std::optional<std::string> user;
    std::optional<std::string> token;
    bool credentials;
  } cases[] = {{"vandrel", "s3cret", true}, {"", "s3cret", true}, {"vandrel", "", false},
               {std::nullopt, "s3cret", false}, {"vandrel", std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.value_or("(none)") + "/" + c.token.value_or("(none)"));
    Recorder recorder;
    const fs::path target = dir / "a" / "b";
    const auto result = attach_webdav_to_os("http://127.0.0.1:18443/", target.string(), c.user, c.token, recorder.runner());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->target, target.string());
    EXPECT_EQ(result->message, "Mounted read-only APFS virtual drive at " + target.string());
    EXPECT_TRUE(fs::is_directory(target));
    std::vector<std::vector<std::string>> commands;
    for (const auto& run : recorder.runs) {
      std::vector<std::string> command{run.path};
      command.insert(command.end(), run.args.begin(), run.args.end());
      commands.push_back(command);
      for (const auto& arg : run.args) EXPECT_EQ(arg.find("s3cret"), std::string::npos) << arg;
    }
    std::vector<std::vector<std::string>> expected;
    if (c.credentials) expected.push_back({"/usr/bin/rclone", "obscure", "-"});
    expected.push_back({"/usr/bin/rclone", "mount", "--read-only", "--daemon", ":webdav:", target.string()});
    expected.push_back({"/usr/bin/xdg-open", target.string()});
    EXPECT_EQ(commands, expected);
    const auto& mount = recorder.runs[c.credentials ? 1 : 0];
    std::vector<std::string> environment = {"RCLONE_CONFIG=/dev/null", "RCLONE_WEBDAV_URL=http://127.0.0.1:18443/"};
    if (c.credentials) {
      EXPECT_EQ(recorder.runs[0].input, "s3cret\n");
      environment.push_back("RCLONE_WEBDAV_USER=" + *c.user);
      environment.push_back("RCLONE_WEBDAV_PASS=OBSCURED");
    }
    EXPECT_EQ(mount.environment, environment);
  }
}

TEST(AttachWebdavToOs, MakesAPrivateMountPointWhenNoneIsGiven) {
  Recorder recorder;
  const auto first = attach_webdav_to_os("http://127.0.0.1:18443/", std::nullopt, std::nullopt, std::nullopt,
                                         recorder.runner());
  const auto second = attach_webdav_to_os("http://127.0.0.1:18443/", std::nullopt, std::nullopt, std::nullopt,
                                          recorder.runner());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->target, second->target);
  for (const auto& target : {first->target, second->target}) {
    EXPECT_EQ(fs::path(target).parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(fs::path(target).filename().string().starts_with("Vandrel-Mount-"));
    struct stat status {};
    ASSERT_EQ(::lstat(target.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    fs::remove(target);
  }
}

TEST(AttachWebdavToOs, ReportsTheMountToolsFailure) {
  const testing::TempDir dir;
  const ProgramRunner failing = [](const ProgramRequest&) -> std::expected<host::ChildCapture, std::string> {
    return host::ChildCapture{.output = {.exit_status = 1, .timed_out = false, .out = ""},
                              .err = "mount helper error: fusermount3: not found\n"};
  };
  const auto result = attach_webdav_to_os("http://127.0.0.1:18443/", (dir / "m").string(), std::nullopt,
                                          std::nullopt, failing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "rclone mount failed: mount helper error: fusermount3: not found");
  EXPECT_TRUE(fs::is_directory(dir / "m"));  // an empty folder stays behind

  const ProgramRunner missing = [](const ProgramRequest&) -> std::expected<host::ChildCapture, std::string> {
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  };
  const auto absent = attach_webdav_to_os("http://127.0.0.1:18443/", (dir / "m").string(), std::nullopt,
                                          std::nullopt, missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "Failed to invoke rclone mount: No such file or directory (os error 2)");

  testing::write_file(dir / "file", {});
  const auto blocked = attach_webdav_to_os("http://127.0.0.1:18443/", (dir / "file" / "m").string(), std::nullopt,
                                           std::nullopt, failing);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Could not create mountpoint " + (dir / "file" / "m").string() +
                                 ": Not a directory (os error 20)");
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every process's command line, as other users of the machine see them.
std::string all_command_lines() {
  std::string all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    all += read_text(entry.path() / "cmdline") + "\n";
  }
  return all;
}

TEST(AttachWebdavToOs, MountsARealDriveWithRclone) {
  VANDREL_TOOL_OR_SKIP("rclone");
  VANDREL_TOOL_OR_SKIP("fusermount3");
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is not usable here";
  const testing::TempDir dir;
  fs::create_directories(dir / "served" / "folder");
  testing::write_file(dir / "served" / "hello.txt", {std::byte{'h'}, std::byte{'i'}});
  std::vector<std::byte> big(300'000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::byte>(i * 7);
  testing::write_file(dir / "served" / "folder" / "big.bin", big);

  auto drive = WebDavHandle::start_host_dir(dir / "served", 0, "Served", 0, true);
  ASSERT_TRUE(drive) << drive.error();
  const std::string token = (*drive)->token();
  ASSERT_FALSE(token.empty());
  std::string lines_during_mount;
  const ProgramRunner runner = [&](const ProgramRequest& request) -> std::expected<host::ChildCapture, std::string> {
    if (request.path == kXdgOpenPath) {  // no file manager here; look at the process list instead
      lines_during_mount = all_command_lines();
      return host::ChildCapture{};
    }
    return run_program(request);
  };
  const fs::path target = dir / "mnt";
  const auto result = attach_webdav_to_os((*drive)->info().url, target.string(), std::string(kDriveUser), token, runner);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(lines_during_mount.find(token), std::string::npos) << "the token shows in the process list";
  EXPECT_NE(lines_during_mount.find("rclone"), std::string::npos) << "the mount's process is not running";

  EXPECT_EQ(testing::read_file(target / "hello.txt"), testing::read_file(dir / "served" / "hello.txt"));
  EXPECT_EQ(testing::read_file(target / "folder" / "big.bin"), big);
  EXPECT_EQ(testing::run_command({"diff", "-r", target.string(), (dir / "served").string()}).exit_code, 0);
  EXPECT_FALSE(std::ofstream(target / "new-file").good() && fs::exists(target / "new-file"));
  EXPECT_EQ(testing::run_command({"fusermount3", "-u", target.string()}).exit_code, 0);
}

}  // namespace
}  // namespace vandrel::mount
