// The command layer's own records and those of the overlay and the drives,
// written whole: keys in order, null against absent, the overlay's texts with
// broken UTF-8 shown as U+FFFD, the token only in the started drive's reply.
#include "reply_json.h"

#include <gtest/gtest.h>

namespace vandrel::app {
namespace {

const OverlaySummary kSummary{
    .active = true,
    .staging_dir = "/tmp/st\xff",
    .change_count = 2,
    .changes = {{"/a", "mkdir", 0, std::nullopt}, {"/a/c \"q\"\xc3", "renamed", 5, "/a/b\xe2\x82"}}};
constexpr std::string_view kSummaryText =
    R"j({"active":true,"stagingDir":"/tmp/st)j"
    "\xef\xbf\xbd"
    R"j(","changeCount":2,"changes":[{"path":"/a","action":"mkdir","sizeBytes":0,"renamedFrom":null},)j"
    R"j({"path":"/a/c \"q\")j"
    "\xef\xbf\xbd"
    R"j(","action":"renamed","sizeBytes":5,"renamedFrom":"/a/b)j"
    "\xef\xbf\xbd"
    R"j("}]})j";

TEST(ReplyJson, OverlaySummaryAndWriteResults) {
  EXPECT_EQ(json_text(kSummary).value(), kSummaryText);
  EXPECT_EQ(json_text(std::optional<OverlaySummary>()).value(), "null");
  EXPECT_EQ(json_text(WriteOutcome{.affected_path = "/a", .count = 1, .staged = kSummary, .skipped = 0}).value(),
            R"j({"mode":"safe-overlay","affectedPath":"/a","count":1,"overlay":)j" + std::string(kSummaryText) + "}");
  EXPECT_EQ(json_text(WriteOutcome{.affected_path = "/b", .count = 3, .staged = std::nullopt, .skipped = 2}).value(),
            R"j({"mode":"native-rw","affectedPath":"/b","count":3,"overlay":null,"skippedCount":2})j");
  // The write's own path is not the overlay's: a broken one fails the reply.
  EXPECT_FALSE(json_text(WriteOutcome{.affected_path = "/\xff", .count = 1, .staged = kSummary, .skipped = 0}));
}

TEST(ReplyJson, DrivesAndTheirToken) {
  drive::StartedDrive started{.info = {.id = "d1",
                                       .volume_index = 0,
                                       .volume_name = "Vol",
                                       .snapshot_name = std::nullopt,
                                       .port = 65535,
                                       .url = "http://127.0.0.1:65535/",
                                       .username = "vandrel",
                                       .require_auth = true,
                                       .windows_cmd = "net use",
                                       .linux_cmd = "rclone",
                                       .macos_cmd = "mount_webdav"},
                              .token = "secret"};
  const std::string info =
      R"j({"id":"d1","volumeIndex":0,"volumeName":"Vol","snapshotName":null,"port":65535,)j"
      R"j("url":"http://127.0.0.1:65535/","username":"vandrel","requireAuth":true,"windowsCmd":"net use",)j"
      R"j("linuxCmd":"rclone","macosCmd":"mount_webdav"})j";
  EXPECT_EQ(json_text(std::vector<drive::WebDavServerInfo>{started.info}).value(), "[" + info + "]");
  EXPECT_EQ(json_text(started).value(), R"j({"info":)j" + info + R"j(,"token":"secret"})j");
  EXPECT_EQ(json_text(os::OsMountResult{.mounted = true, .target = "/mnt/v", .message = "ok"}).value(),
            R"j({"mounted":true,"target":"/mnt/v","message":"ok"})j");
  EXPECT_EQ(json_text(os::ImageCloneReport{.source_path = "/dev/sdb",
                                           .destination_path = "/tmp/c.img",
                                           .bytes_copied = 4096,
                                           .sha256 = std::nullopt})
                .value(),
            R"j({"sourcePath":"/dev/sdb","destinationPath":"/tmp/c.img","bytesCopied":4096,"sha256":null})j");
}

TEST(ReplyJson, ApplicationInformation) {
  os::EnvironmentCapabilities capabilities;
  capabilities.os = "linux";
  capabilities.arch = "x86_64";
  capabilities.mount_guidance = "Install rclone.";
  capabilities.missing_tools = {"rclone", "FUSE"};
  EXPECT_EQ(json_text(AppInfo{.version = "1.3.1", .build = "131", .capabilities = capabilities}).value(),
            R"j({"version":"1.3.1","build":"131","capabilities":{"os":"linux","arch":"x86_64",)j"
            R"j("webdavSupported":true,"nativeMountTool":null,"fuseAvailable":false,"winfspAvailable":false,)j"
            R"j("apfsFuseAvailable":false,"mountGuidance":"Install rclone.","missingTools":["rclone","FUSE"]}})j");
  EXPECT_EQ(null_reply()->text, "null");
  EXPECT_EQ(bool_reply(false)->text, "false");
  EXPECT_EQ(count_reply(18446744073709551615u)->text, "18446744073709551615");
  EXPECT_EQ(text_reply("Disk \"sdb\" ejected.\n")->text, R"j("Disk \"sdb\" ejected.\n")j");
  EXPECT_EQ(text_reply("\xff").error(), "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF");
}

}  // namespace
}  // namespace vandrel::app
