#include "vandrel/os/attach.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vandrel/drive/webdav_server.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::os {
namespace {

namespace fs = std::filesystem;

// Answers every program with success, and "ls" with `listing` when set.
struct Recorder {
  std::vector<ProgramRequest> runs;
  std::optional<host::ChildCapture> listing;
  ProgramRunner runner() {
    return [this](const ProgramRequest& request) -> std::expected<host::ChildCapture, std::string> {
      runs.push_back(request);
      if (request.args.size() == 2 && request.args[0] == "obscure")
        return host::ChildCapture{.output = {.exit_status = 0, .timed_out = false, .out = "OBSCURED\n"}, .err = ""};
      if (request.path == kLsPath && listing) return *listing;
      return host::ChildCapture{.output = {.exit_status = 0, .timed_out = false, .out = ""}, .err = ""};
    };
  }
};

std::vector<std::vector<std::string>> commands_of(const std::vector<ProgramRequest>& runs) {
  std::vector<std::vector<std::string>> commands;
  for (const auto& run : runs) {
    std::vector<std::string> command{run.path};
    command.insert(command.end(), run.args.begin(), run.args.end());
    commands.push_back(command);
  }
  return commands;
}

TEST(AttachWebdavToOs, RefusesEveryUrlButALoopbackDrive) {
  const char* refused[] = {
      "http://localhost:18443/",
      "https://127.0.0.1:18443/",
      "http://127.0.0.1",
      "http://127.0.0.1:",
      "http://127.0.0.1:/",
      "http://127.0.0.1:0",
      "http://127.0.0.1:65536/",
      "http://127.0.0.1:018443/",
      "http://127.0.0.1:18443?x=1",
      "http://127.0.0.1:18443/#frag",
      "http://127.0.0.1:18443/a b",
      "http://127.0.0.1:18443/\n--config",
      "http://127.0.0.1:18443@evil/",
      "http://127.0.0.1:18443/%zz",
      "http://127.0.0.1:18443/%4",
      "http://127.0.0.1.evil:18443/",
      "http://127.0.0.1:18443\\x",
      "http://127.0.0.1:18443/\"",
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
  } cases[] = {{"vandrel", "s3cret", true},
               {"", "s3cret", true},
               {"vandrel", "", false},
               {std::nullopt, "s3cret", false},
               {"vandrel", std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.value_or("(none)") + "/" + c.token.value_or("(none)"));
    Recorder recorder;
    AttachedMounts registry;
    const fs::path target = dir / "a" / "b";
    const auto result =
        attach_webdav_to_os("http://127.0.0.1:18443/", target.string(), c.user, c.token, recorder.runner(), registry);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->target, target.string());
    EXPECT_EQ(result->message, "Mounted read-only APFS virtual drive at " + target.string());
    EXPECT_TRUE(fs::is_directory(target));
    for (const auto& run : recorder.runs)
      for (const auto& arg : run.args) EXPECT_EQ(arg.find("s3cret"), std::string::npos) << arg;
    std::vector<std::vector<std::string>> expected;
    if (c.credentials) expected.push_back({"/usr/bin/rclone", "obscure", "-"});
    expected.push_back({"/usr/bin/rclone", "mount", "--read-only", ":webdav:", target.string()});
    expected.push_back({"/usr/bin/mountpoint", "-q", target.string()});
    expected.push_back({"/usr/bin/ls", "-A", "--", target.string()});
    expected.push_back({"/usr/bin/xdg-open", target.string()});
    EXPECT_EQ(commands_of(recorder.runs), expected);
    const auto& mount = recorder.runs[c.credentials ? 1 : 0];
    EXPECT_TRUE(mount.background);
    ASSERT_EQ(registry.list().size(), 1u);
    EXPECT_EQ(registry.list()[0].url, "http://127.0.0.1:18443/");
    EXPECT_EQ(registry.list()[0].target, target.string());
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
  AttachedMounts registry;
  const auto first = attach_webdav_to_os("http://127.0.0.1:18443/", std::nullopt, std::nullopt, std::nullopt,
                                         recorder.runner(), registry);
  const auto second = attach_webdav_to_os("http://127.0.0.1:18443/", std::nullopt, std::nullopt, std::nullopt,
                                          recorder.runner(), registry);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->target, second->target);
  for (const auto& target : {first->target, second->target}) {
    EXPECT_EQ(fs::path(target).parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(fs::path(target).filename().string().starts_with("Vandrel-Mount-"));
    struct stat status{};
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
  AttachedMounts registry;
  const auto result = attach_webdav_to_os("http://127.0.0.1:18443/", (dir / "m").string(), std::nullopt, std::nullopt,
                                          failing, registry);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "rclone mount failed: mount helper error: fusermount3: not found");
  EXPECT_TRUE(fs::is_directory(dir / "m"));  // an empty folder stays behind

  const ProgramRunner missing = [](const ProgramRequest&) -> std::expected<host::ChildCapture, std::string> {
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  };
  const auto absent = attach_webdav_to_os("http://127.0.0.1:18443/", (dir / "m").string(), std::nullopt, std::nullopt,
                                          missing, registry);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "Failed to invoke rclone mount: No such file or directory (os error 2)");

  testing::write_file(dir / "file", {});
  const auto blocked = attach_webdav_to_os("http://127.0.0.1:18443/", (dir / "file" / "m").string(), std::nullopt,
                                           std::nullopt, failing, registry);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            "Could not create mountpoint " + (dir / "file" / "m").string() + ": Not a directory (os error 20)");
  EXPECT_TRUE(registry.list().empty());
}

TEST(AttachWebdavToOs, AMountThatAnswersNoListingIsUndone) {
  const testing::TempDir dir;
  const std::string target = (dir / "m").string();
  const host::ChildCapture refused{.output = {.exit_status = 2, .timed_out = false, .out = ""},
                                   .err = "ls: reading directory '" + target + "': Input/output error\n"};
  const struct {
    std::optional<std::string> user, token;
    std::string error;
  } cases[] = {
      {std::nullopt, std::nullopt,
       "The virtual drive http://127.0.0.1:18443/ answers no listing without its token: attach it with the token the "
       "drive was started with."},
      {"vandrel", "",
       "The virtual drive http://127.0.0.1:18443/ answers no listing without its token: attach it "
       "with the token the drive was started with."},
      {"vandrel", "wrong",
       "The virtual drive mounted at " + target + " answers no listing: ls: reading directory '" + target +
           "': Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Recorder recorder;
    recorder.listing = refused;
    AttachedMounts registry;
    const auto result =
        attach_webdav_to_os("http://127.0.0.1:18443/", target, c.user, c.token, recorder.runner(), registry);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(registry.list().empty());
    EXPECT_NE(commands_of(recorder.runs).back(), (std::vector<std::string>{"/usr/bin/xdg-open", target}));
  }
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

// Our child processes' ids, from the kernel's process table.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) found.push_back(std::stoi(name));
  }
  return found;
}

bool findmnt_lists(const fs::path& target) {
  return testing::run_command({"findmnt", "--mountpoint", target.string()}).exit_code == 0;
}

class RealAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/rclone") || !fs::exists("/usr/bin/fusermount3"))
      GTEST_SKIP() << "rclone or fusermount3 is not installed";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is not usable here";
    fs::create_directories(dir_ / "served" / "folder");
    testing::write_file(dir_ / "served" / "hello.txt", {std::byte{'h'}, std::byte{'i'}});
    auto drive = drive::WebDavHandle::start_host_dir(dir_ / "served", 0, "Served", 0, true);
    ASSERT_TRUE(drive) << drive.error();
    drive_ = std::move(*drive);
  }

  // The real programs, but no file manager: the process list is looked at
  // instead.
  ProgramRunner runner() {
    return [this](const ProgramRequest& request) -> std::expected<host::ChildCapture, std::string> {
      if (request.path == kXdgOpenPath) {
        lines_during_mount_ = all_command_lines();
        return host::ChildCapture{};
      }
      return run_program(request);
    };
  }

  testing::TempDir dir_;
  std::unique_ptr<drive::WebDavHandle> drive_;
  std::string lines_during_mount_;
};

TEST_F(RealAttach, MountsTheDriveUntilItIsDetached) {
  std::vector<std::byte> big(300'000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::byte>(i * 7);
  testing::write_file(dir_ / "served" / "folder" / "big.bin", big);
  const std::string token = drive_->token();
  ASSERT_FALSE(token.empty());
  AttachedMounts registry;
  const fs::path target = dir_ / "mnt";
  const auto result = attach_webdav_to_os(drive_->info().url, target.string(), std::string(drive::kDriveUser), token,
                                          runner(), registry);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(lines_during_mount_.find(token), std::string::npos) << "the token shows in the process list";
  ASSERT_EQ(registry.list().size(), 1u);
  const pid_t rclone = registry.list()[0].pid;
  EXPECT_EQ(children(), std::vector<pid_t>{rclone}) << "rclone is our child";
  EXPECT_TRUE(findmnt_lists(target));

  EXPECT_EQ(testing::read_file(target / "hello.txt"), testing::read_file(dir_ / "served" / "hello.txt"));
  EXPECT_EQ(testing::read_file(target / "folder" / "big.bin"), big);
  EXPECT_EQ(testing::run_command({"diff", "-r", target.string(), (dir_ / "served").string()}).exit_code, 0);
  EXPECT_FALSE(std::ofstream(target / "new-file").good() && fs::exists(target / "new-file"));

  // Detaching another drive's mounts leaves this one; detaching its own
  // unmounts it and ends rclone.
  registry.detach_for("http://127.0.0.1:1/");
  EXPECT_TRUE(findmnt_lists(target));
  registry.detach_for(drive_->info().url);
  EXPECT_TRUE(registry.list().empty());
  EXPECT_FALSE(findmnt_lists(target));
  EXPECT_TRUE(children().empty());
}

TEST_F(RealAttach, WithoutItsTokenNothingIsLeftBehind) {
  AttachedMounts registry;
  const fs::path target = dir_ / "mnt";
  for (const auto& user : {std::optional<std::string>(), std::optional<std::string>(drive::kDriveUser)}) {
    SCOPED_TRACE(user.value_or("(no user)"));
    const auto result =
        attach_webdav_to_os(drive_->info().url, target.string(), user, std::nullopt, runner(), registry);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The virtual drive " + drive_->info().url +
                                  " answers no listing without its token: attach it with the token the drive was "
                                  "started with.");
    EXPECT_TRUE(registry.list().empty());
    EXPECT_FALSE(findmnt_lists(target));
    EXPECT_TRUE(children().empty());
    EXPECT_TRUE(lines_during_mount_.empty()) << "the file manager was opened";
  }
}

}  // namespace
}  // namespace vandrel::os
