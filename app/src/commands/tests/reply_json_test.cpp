// The command layer's own records and those of the overlay and the drives,
// written whole: keys in order, null against absent, the overlay's texts with
// broken UTF-8 shown as U+FFFD, the token only in the started drive's reply.
#include "reply_json.h"

#include <gtest/gtest.h>

namespace vandrel::app {
namespace {

// Three texts hold bytes that are not valid UTF-8: the staging folder, a change's path and its
// renamedFrom. Each must come out as one replacement character instead of failing the reply.
const OverlaySummary kSummary{
    .active = true,
    .staging_dir = "/tmp/st\xff",
    .change_count = 2,
    .changes = {{"/a", "mkdir", 0, std::nullopt}, {"/a/c \"q\"\xc3", "renamed", 5, "/a/b\xe2\x82"}}};
// At each of the three broken spots the expected text holds the three bytes \xef\xbf\xbd. The
// quotes in the change's path are escaped, and a missing renamedFrom writes null.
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
  // An absent summary is written as JSON null, not as an empty object.
  EXPECT_EQ(json_text(std::optional<OverlaySummary>()).value(), "null");
  // With a staged summary the outcome writes mode "safe-overlay", nests the whole summary text and
  // carries no skippedCount key.
  EXPECT_EQ(json_text(WriteOutcome{.affected_path = "/a", .count = 1, .staged = kSummary, .skipped = 0}).value(),
            R"j({"mode":"safe-overlay","affectedPath":"/a","count":1,"overlay":)j" + std::string(kSummaryText) + "}");
  // Without a staged summary the mode is "native-rw", overlay is null, and skippedCount follows as
  // the last key.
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
  // A list of drive infos writes each info alone, so the token does not appear there.
  EXPECT_EQ(json_text(std::vector<drive::WebDavServerInfo>{started.info}).value(), "[" + info + "]");
  // Only the started drive's reply adds the token, as a key after the info object.
  EXPECT_EQ(json_text(started).value(), R"j({"info":)j" + info + R"j(,"token":"secret"})j");
  EXPECT_EQ(json_text(os::OsMountResult{.mounted = true, .target = "/mnt/v", .message = "ok"}).value(),
            R"j({"mounted":true,"target":"/mnt/v","message":"ok"})j");
  // An absent sha256 is written as null rather than left out.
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
  // Capability fields the test leaves unset still appear with their defaults: webdavSupported
  // true, nativeMountTool null, and the three availability flags false.
  EXPECT_EQ(json_text(AppInfo{.version = "1.3.1", .build = "131", .capabilities = capabilities}).value(),
            R"j({"version":"1.3.1","build":"131","capabilities":{"os":"linux","arch":"x86_64",)j"
            R"j("webdavSupported":true,"nativeMountTool":null,"fuseAvailable":false,"winfspAvailable":false,)j"
            R"j("apfsFuseAvailable":false,"mountGuidance":"Install rclone.","missingTools":["rclone","FUSE"]}})j");
  EXPECT_EQ(null_reply()->text, "null");
  EXPECT_EQ(bool_reply(false)->text, "false");
  // The largest 64-bit count is written digit for digit, not rounded through a floating-point
  // number.
  EXPECT_EQ(count_reply(18446744073709551615u)->text, "18446744073709551615");
  EXPECT_EQ(text_reply("Disk \"sdb\" ejected.\n")->text, R"j("Disk \"sdb\" ejected.\n")j");
  // Unlike the overlay's texts, a text that is not UTF-8 is not repaired here: the reply fails
  // with the JSON library's type error, naming the byte and its index.
  EXPECT_EQ(text_reply("\xff").error(), "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF");
}

// A listing is written the same, byte for byte, whether it is wide (written
// from its packed entries) or not: odd texts, absent and present times of
// every width, labels and targets present and absent, the overlay's own
// entries, the largest numbers, and more entries than one packed piece holds.
TEST(ReplyJson, WideListingsAreWrittenLikeNarrowOnes) {
  const auto at = [](std::uint64_t ns) { return core::IsoTime::from_ns(ns); };
  std::vector<core::FileEntry> kinds(5);
  core::FileEntry& odd = kinds[0];
  // Each of these 64-bit fields sits at its maximum, and uid and gid below sit at the 32-bit
  // maximum, so the packed form must carry the widest values unchanged.
  odd.inode = odd.private_id = odd.size_bytes = odd.xattr_count = 18446744073709551615u;
  // The name needs every kind of escape: two- and three-byte UTF-8 characters, a quote, a
  // backslash, a control byte, a tab and a newline.
  odd.name = "caf\xc3\xa9 \"q\" \\ \x01\t\n\xe2\x82\xac";
  odd.path = "/d/" + odd.name;
  odd.kind = core::FileKind::file;
  odd.alloced_bytes = 1;
  odd.mode = 0xFFFF;
  odd.permissions = "-rwxrwxrwx";
  odd.uid = odd.gid = 4294967295u;
  // The three times differ in precision (milliseconds, microseconds and nanoseconds), so each
  // written width is compared.
  odd.created_iso = at(1'704'164'645'123'000'000);
  odd.modified_iso = at(1'704'164'645'123'456'000);
  odd.accessed_iso = at(1'704'164'645'123'456'789);
  odd.is_compressed = true;
  odd.compression_label = "LZFSE";
  // A target longer than a packed piece.
  core::FileEntry& link = kinds[1];
  link.inode = link.private_id = 2;
  link.name = "l";
  link.path = "/l";
  link.kind = core::FileKind::symlink;
  link.mode = 0xA1ED;
  link.permissions = "lrwxr-xr-x";
  // A time built from whole seconds rather than nanoseconds.
  link.modified_iso = core::IsoTime::from_unix(253'402'300'799, 0);
  link.symlink_target = std::string(70'000, 't');
  // As the overlay lists a staged file.
  core::FileEntry& staged = kinds[2];
  staged.name = "new.txt";
  staged.path = "/new.txt";
  staged.kind = core::FileKind::file;
  staged.size_bytes = staged.alloced_bytes = 5;
  staged.mode = 0644;
  staged.permissions = "-rw-r--r--";
  staged.compression_label = "Overlay";
  core::FileEntry& empty = kinds[3];
  empty.kind = core::FileKind::directory;
  // Label and target are set to empty strings, to tell present-but-empty apart from absent.
  empty.compression_label = empty.symlink_target = "";
  core::FileEntry& other = kinds[4];
  other.inode = 1;
  other.path = "/o";
  other.accessed_iso = at(1);
  std::vector<core::FileEntry> entries;
  // 3000 entries cycle through the five kinds, 600 of each.
  for (std::uint64_t i = 0; i < 3000; ++i) {
    core::FileEntry entry = kinds[i % kinds.size()];
    // Link copies after the first (i = 6, 11, ...) get short distinct targets, so only entry 1
    // keeps the 70000-byte one.
    if (i % kinds.size() == 1 && i > 1) entry.symlink_target = "../" + std::to_string(i);
    // Appending the index to the name and adding it to the inode makes every copy differ.
    entry.name += std::to_string(i);
    entry.inode += i;
    entries.push_back(std::move(entry));
  }
  const auto both_ways = [](const std::vector<core::FileEntry>& listing) {
    // Writes the same listing twice. As the names of the pair show, a second argument above the
    // entry count gives the narrow reply and zero gives the wide one.
    return std::pair{entry_list_reply(listing, listing.size() + 1), entry_list_reply(listing, 0)};
  };
  const auto [narrow, wide] = both_ways(entries);
  ASSERT_TRUE(narrow) << narrow.error();
  ASSERT_TRUE(wide) << wide.error();
  // The narrow reply must match the plain entry-list writer, and the wide one must match it byte
  // for byte.
  EXPECT_EQ(narrow->text, json_text(entries).value());
  EXPECT_EQ(wide->text, narrow->text);

  // An empty listing writes "[]" both ways.
  const auto [narrow_empty, wide_empty] = both_ways({});
  EXPECT_EQ(narrow_empty->text, "[]");
  EXPECT_EQ(wide_empty->text, "[]");
  // A text that is not UTF-8 fails both alike.
  entries[2999].path = "/\xc3(";
  // The broken path sits in the last entry, so the wide writer fails only after handling all the
  // others; both forms must report the same error.
  const auto [narrow_broken, wide_broken] = both_ways(entries);
  ASSERT_FALSE(narrow_broken);
  EXPECT_EQ(wide_broken.error(), narrow_broken.error());
}

}  // namespace
}  // namespace vandrel::app
