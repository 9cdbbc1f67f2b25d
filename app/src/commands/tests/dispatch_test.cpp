/*
 * Drives the command dispatcher through the test Harness, whose calls run the reply loop until
 * each answer arrives, and compares whole replies with exact texts. The dispatch tests show that
 * argument decoding is checked before any application state, that every command gives a known
 * answer while no source is open, that a bytes payload fails for commands that take keys, and that
 * dispatch reports whether it knew the name. The helpers missing and wrong build the two shapes of
 * decoding error so the tables stay readable. The last test runs command_exists against a PATH
 * built in a temporary folder and puts the caller's PATH back afterwards.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "harness.h"
#include "system_names.h"
#include "vandrel/os/capabilities.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

using os::command_exists;
using testing::Harness;

// Commands that work on the open source refuse with this text while nothing is open. Several
// decoding rows expect it to show that their arguments decoded and only the state check failed.
constexpr std::string_view kNoSource = "No APFS disk or image is currently open.";
// 18446744073709551615 is 2^64 - 1, the largest 64-bit unsigned value, so the row with
// 18446744073709551616 is exactly one past the range.
constexpr std::string_view kSizeRange = "an integer from 0 to 18446744073709551615";

// The command name appears twice. missing("list_apfs_dir", "volumeIndex") gives "invalid args
// `volumeIndex` for command `list_apfs_dir`: command list_apfs_dir missing required key
// volumeIndex".
std::string missing(std::string_view command, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command, command,
                     key);
}
// expected is the accepted range or type, such as kSizeRange or "a string". found describes the
// value that was sent, such as "the number -1", "a string", "null" or "the boolean true".
std::string wrong(std::string_view command, std::string_view key, std::string_view expected, std::string_view found) {
  return fmt::format("invalid args `{}` for command `{}`: expected {}, found {}", key, command, expected, found);
}

// This is the discover_disks reply for the Harness's default discovery, which returns an empty
// report. The doubled braces are fmt escapes for literal braces in the JSON.
std::string no_disks() { return fmt::format(R"({{"os":"{}","elevatedHint":null,"disks":[]}})", system_os_name()); }

// One table row. name only labels the trace, and ok with answer forms the expected CommandReply.
struct Case {
  const char* name;
  const char* command;
  const char* args;
  bool ok;
  std::string answer;
};

// The rows fix the decoding rules. A missing key wins over "nothing open". With path 7 and
// volumeIndex true, volumeIndex is reported, so keys are checked in the command's own order and
// not in JSON order. A null snapshot counts as absent. Arguments that are not an object, or not
// JSON at all, are reported as the first required key missing. An unknown name is echoed exactly,
// so a trailing blank gives two spaces before "not found".
TEST(Dispatch, DecodesArgumentsBeforeAnythingElse) {
  const Case cases[] = {
      {"missing key, nothing open", "list_apfs_dir", "{}", false, missing("list_apfs_dir", "volumeIndex")},
      {"negative index", "list_apfs_dir", R"({"volumeIndex":-1,"path":"/"})", false,
       wrong("list_apfs_dir", "volumeIndex", kSizeRange, "the number -1")},
      {"fractional index", "list_apfs_dir", R"({"volumeIndex":1.5,"path":"/"})", false,
       wrong("list_apfs_dir", "volumeIndex", kSizeRange, "the number 1.5")},
      {"exponent index", "list_apfs_dir", R"({"volumeIndex":1e2,"path":"/"})", false,
       wrong("list_apfs_dir", "volumeIndex", kSizeRange, "the number 1e2")},
      {"index as string", "list_apfs_dir", R"({"volumeIndex":"0","path":"/"})", false,
       wrong("list_apfs_dir", "volumeIndex", kSizeRange, "a string")},
      {"index past 2^64", "list_apfs_dir", R"({"volumeIndex":18446744073709551616,"path":"/"})", false,
       wrong("list_apfs_dir", "volumeIndex", kSizeRange, "the number 18446744073709551616")},
      {"path null", "list_apfs_dir", R"({"volumeIndex":0,"path":null})", false,
       wrong("list_apfs_dir", "path", "a string", "null")},
      {"snapshot a number", "list_apfs_dir", R"({"volumeIndex":0,"path":"/","snapshot":3})", false,
       wrong("list_apfs_dir", "snapshot", "a string", "the number 3")},
      {"two wrong: the first in order", "list_apfs_dir", R"({"path":7,"volumeIndex":true})", false,
       wrong("list_apfs_dir", "volumeIndex", kSizeRange, "the boolean true")},
      {"valid, nothing open", "list_apfs_dir", R"({"volumeIndex":0,"path":"/"})", false, std::string(kNoSource)},
      {"snapshot null, nothing open", "list_apfs_dir", R"({"volumeIndex":0,"path":"/","snapshot":null})", false,
       std::string(kNoSource)},
      {"port 65536", "start_webdav_drive", R"({"volumeIndex":0,"snapshot":null,"port":65536,"requireAuth":false})",
       false, wrong("start_webdav_drive", "port", "an integer from 0 to 65535", "the number 65536")},
      {"port 0 decodes", "start_webdav_drive", R"({"volumeIndex":0,"port":0,"requireAuth":false})", false,
       std::string(kNoSource)},
      {"partition index past u32", "open_apfs_source", R"({"path":"/x","partitionIndex":4294967296})", false,
       wrong("open_apfs_source", "partitionIndex", "an integer from 0 to 4294967295", "the number 4294967296")},
      {"NUL in a host path", "open_apfs_source", R"({"path":"/tmp/a\u0000b"})", false,
       "invalid args `path` for command `open_apfs_source`: a host path cannot contain a NUL character"},
      {"NUL in a host path list", "import_files_to_apfs",
       R"({"volumeIndex":0,"destDir":"/","hostPaths":["a","b\u0000"]})", false,
       "invalid args `hostPaths` for command `import_files_to_apfs`: a host path cannot contain a NUL character"},
      {"list with a number in it", "transfer_apfs_entries",
       R"({"volumeIndex":0,"sources":["/a",2],"destDir":"/","mode":"copy"})", false,
       "invalid args `sources` for command `transfer_apfs_entries`: expected an array of strings, found the number 2 "
       "in it"},
      {"arguments not an object", "list_apfs_dir", "[0, \"/\"]", false, missing("list_apfs_dir", "volumeIndex")},
      {"arguments not JSON", "list_apfs_dir", "{volumeIndex: 0}", false, missing("list_apfs_dir", "volumeIndex")},
      {"missing passphrase, nothing open", "unlock_apfs_volume", R"({"volumeIndex":0})", false,
       missing("unlock_apfs_volume", "passphrase")},
      {"force absent", "discover_disks", "{}", true, no_disks()},
      {"force null", "discover_disks", R"({"force":null})", true, no_disks()},
      {"force not a boolean", "discover_disks", R"({"force":1})", false,
       wrong("discover_disks", "force", "a boolean", "the number 1")},
      {"unknown name", "mount_everything", "{}", false, "Command mount_everything not found"},
      {"near miss: case", "List_apfs_dir", "{}", false, "Command List_apfs_dir not found"},
      {"near miss: trailing blank", "list_apfs_dir ", "{}", false, "Command list_apfs_dir  not found"},
      {"empty name", "", "{}", false, "Command  not found"},
  };
  // One harness serves every row in order, and no row opens a source, so each row meets the same
  // empty state.
  Harness harness;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // call blocks, running the test's loop until the reply is posted, so commands run on the pool
    // are finished before the comparison.
    const CommandReply reply = harness.call(c.command, c.args);
    // The whole reply is compared. On a mismatch, PrintTo from harness.h prints it as "ok" or
    // "err" followed by the text.
    EXPECT_EQ(reply, (CommandReply{.ok = c.ok, .text = c.answer}));
  }
}

// Every command, called with valid arguments while nothing is open: the
// commands on the open source refuse with the one text, the others answer.
TEST(Dispatch, EveryCommandWithNothingOpen) {
  // It is copied into a std::string once because Case::answer is a std::string.
  const std::string no_source(kNoSource);
  // Commands that do not need the open source still answer. Host operations fail with the system's
  // own error text, the eject guard refuses a device that discovery does not list, and an address
  // with no running drive is refused. The list, stop, overlay-summary and close commands succeed
  // with "[]", "false" or "null".
  const Case cases[] = {
      {"", "create_portable_access_kit", R"({"destDir":"/proc/vandrel-kit"})", false,
       "No such file or directory (os error 2)"},
      {"", "clone_apfs_image", R"({"sourcePath":"/vandrel-absent","destPath":"/b","verifySha256":true})", false,
       "I/O error: No such file or directory (os error 2)"},
      {"", "safe_eject_physical_disk", R"({"devicePath":"/dev/sdz"})", false,
       "Safety guard refused to eject '/dev/sdz': it is not a whole disk that disk discovery lists."},
      {"", "attach_webdav_os", R"({"url":"http://127.0.0.1:1/","driveOrMountpoint":null,"token":"t"})", false,
       "No running virtual drive has the address http://127.0.0.1:1/."},
      {"", "list_webdav_drives", "{}", true, "[]"},
      {"", "stop_webdav_drive", R"({"id":"x"})", true, "false"},
      {"", "start_webdav_drive", R"({"volumeIndex":0,"port":8080,"requireAuth":true})", false, no_source},
      {"", "export_apfs_path", R"({"volumeIndex":0,"apfsPath":"/","destDir":"/tmp/x","verifySha256":false})", false,
       no_source},
      {"", "verify_apfs_integrity", "{}", false, no_source},
      {"", "analyze_apfs_space", R"({"volumeIndex":0,"startPath":"/"})", false, no_source},
      {"", "list_apfs_snapshots", R"({"volumeIndex":0})", false, no_source},
      {"", "search_apfs_volume", R"({"volumeIndex":0,"startPath":"/","query":"a","useRegex":false})", false, no_source},
      {"", "clear_overlay", "{}", false, no_source},
      {"", "apply_overlay_to_dir", R"({"destDir":"/tmp/x"})", false, no_source},
      {"", "get_overlay_summary", "{}", true, "null"},
      {"", "open_apfs_entry_in_os", R"({"volumeIndex":0,"path":"/a","revealOnly":true})", false, no_source},
      {"", "transfer_apfs_entries", R"({"volumeIndex":0,"sources":[],"destDir":"/","mode":"move"})", false, no_source},
      {"", "delete_apfs_entry", R"({"volumeIndex":0,"path":"/a"})", false, no_source},
      {"", "rename_apfs_entry", R"({"volumeIndex":0,"oldPath":"/a","newName":"b"})", false, no_source},
      {"", "save_apfs_text_file", R"({"volumeIndex":0,"path":"/a","content":""})", false, no_source},
      {"", "import_files_to_apfs", R"({"volumeIndex":0,"destDir":"/","hostPaths":["/etc/hostname"]})", false,
       no_source},
      {"", "create_apfs_folder", R"({"volumeIndex":0,"parentPath":"/","name":"n"})", false, no_source},
      {"", "preview_apfs_file", R"({"volumeIndex":0,"path":"/a","offset":4096,"maxBytes":null})", false, no_source},
      {"", "stat_apfs_entry", R"({"volumeIndex":0,"path":"/"})", false, no_source},
      {"", "list_apfs_dir", R"({"volumeIndex":0,"path":"/"})", false, no_source},
      {"", "unlock_apfs_volume", R"({"volumeIndex":0,"passphrase":"secret"})", false, no_source},
      {"", "close_apfs_source", "{}", true, "null"},
      {"", "discover_disks", R"({"force":true})", true, no_disks()},
  };
  Harness harness;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The trace uses the command name because the name field is empty in this table.
    EXPECT_EQ(harness.call(c.command, c.args), (CommandReply{.ok = c.ok, .text = c.answer}));
  }
}

// With a bytes payload, a command that takes keys fails and names its first key. This holds even
// for discover_disks, whose optional force decodes when it is absent from a JSON object.
TEST(Dispatch, BytesPayloadHasNoKeys) {
  Harness harness;
  EXPECT_EQ(harness.call_bytes("list_apfs_dir"),
            (CommandReply{.ok = false,
                          .text = "invalid args `volumeIndex` for command `list_apfs_dir`: command list_apfs_dir "
                                  "expected a value for key volumeIndex but the IPC call used a bytes payload"}));
  EXPECT_EQ(harness.call_bytes("discover_disks"),
            (CommandReply{.ok = false,
                          .text = "invalid args `force` for command `discover_disks`: command discover_disks expected "
                                  "a value for key force but the IPC call used a bytes payload"}));
  // A command without arguments has nothing to decode.
  EXPECT_EQ(harness.call_bytes("close_apfs_source"), (CommandReply{.ok = true, .text = "null"}));
}

// The callback result is checked right after dispatch without running the loop. Both the not-found
// reply and a quick command's reply are therefore delivered before dispatch returns.
TEST(Dispatch, AnswersWhetherTheNameWasHandled) {
  Harness harness;
  std::optional<CommandReply> answer;
  // A difference in case alone makes the name unknown, and dispatch returns false.
  EXPECT_FALSE(harness.dispatcher().dispatch("Close_apfs_source", "{}", [&](CommandReply r) { answer = r; }));
  EXPECT_EQ(answer, (CommandReply{.ok = false, .text = "Command Close_apfs_source not found"}));
  // A quick command answers before dispatch returns.
  answer.reset();
  EXPECT_TRUE(harness.dispatcher().dispatch("close_apfs_source", "{}", [&](CommandReply r) { answer = r; }));
  EXPECT_EQ(answer, (CommandReply{.ok = true, .text = "null"}));
}

// Looks for names on a PATH made for the test, then puts PATH back.
TEST(CommandExists, FindsARegularFileOnPathWhateverItsPermissions) {
  vandrel::testing::TempDir temp;
  std::filesystem::create_directories(temp / "opt/bin");
  // This is a folder carrying a tool's name. The table expects it not to be found, because only
  // regular files count.
  std::filesystem::create_directories(temp / "usr/bin/folder-tool");
  // The file is written without any execute permission, yet the table expects it to be found.
  std::ofstream(temp / "opt/bin/plain-file") << "not executable";
  // A symlink to a regular file is followed and found. It sits in the second PATH folder, so the
  // empty entry between the folders does not stop the search.
  std::filesystem::create_symlink(temp / "opt/bin/plain-file", temp / "usr/bin/linked-tool");
  // A symlink whose target does not exist is not found.
  std::filesystem::create_symlink(temp / "gone", temp / "usr/bin/dangling-tool");
  const char* saved = std::getenv("PATH");
  // The value is copied before setenv, because a pointer returned by getenv may not stay valid
  // once the environment changes. saved also records whether PATH existed at all.
  const std::string saved_path = saved != nullptr ? saved : "";
  // The "::" puts an empty entry between the two test folders.
  const std::string path = (temp / "opt/bin").string() + "::" + (temp / "usr/bin").string();
  ASSERT_EQ(setenv("PATH", path.c_str(), 1), 0);
  const struct {
    const char* name;
    bool found;
  } cases[] = {
      {"plain-file", true},  // no permission bit is examined
      {"linked-tool", true}, {"dangling-tool", false}, {"folder-tool", false}, {"missing-tool", false},
  };
  for (const auto& c : cases) EXPECT_EQ(command_exists(c.name), c.found) << c.name;
  // With PATH unset, even plain-file is not found, so the lookup reaches the test folders only
  // through PATH.
  ASSERT_EQ(unsetenv("PATH"), 0);
  EXPECT_FALSE(command_exists("plain-file"));
  // PATH is set again only if it existed before. Otherwise it stays unset, as it was.
  if (saved != nullptr) ASSERT_EQ(setenv("PATH", saved_path.c_str(), 1), 0);
}

}  // namespace
}  // namespace vandrel::app
