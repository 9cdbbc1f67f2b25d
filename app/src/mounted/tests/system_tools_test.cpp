/*
 * Tests the helpers that list snapshots and verify volumes through diskutil by handing them a
 * FakeTool runner instead of starting a real process. FakeTool returns one fixed result and
 * records every request, so tests can check the program path and arguments that were sent. printed
 * builds a finished child output with a chosen exit status, and plist_of wraps snapshot entries in
 * the property-list shape the parser reads. The last test checks that a folder session offers no
 * snapshots and a check that only warns.
 */
#include "system_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

using vandrel::testing::TempDir;

// Answers every request with one fixed outcome and records what was asked.
struct FakeTool {
  // Either a finished child output or an error string meaning the program could not be started;
  // every call gets this same answer.
  block::ToolResult answer;
  std::vector<block::ToolRequest> asked;
  // The lambda captures this, so the FakeTool must outlive the runner and every call made through
  // it.
  [[nodiscard]] block::ToolRunner runner() {
    return [this](const block::ToolRequest& request) {
      asked.push_back(request);
      return answer;
    };
  }
};

core::SnapshotInfo snapshot(std::string name, std::uint64_t xid, bool dataless = false) {
  core::SnapshotInfo info;
  info.name = std::move(name);
  info.xid = xid;
  info.dataless = dataless;
  return info;
}

block::ToolResult printed(const std::string& out, int status = 0) {
  // Every answer built here is marked as not timed out.
  return host::ChildOutput{.exit_status = status, .timed_out = false, .out = out};
}

std::string plist_of(const std::string& array_body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Snapshots</key><array>" +
         array_body + "</array></dict></plist>";
}

TEST(MountedSnapshots, ReadTheToolsListInItsOrder) {
  // Skips the test when the recorded diskutil output file is absent.
  VANDREL_FIXTURE_OR_SKIP(real, "disktool/apfs-listsnapshots.plist");
  std::ifstream in(real);
  std::stringstream text;
  text << in.rdbuf();
  FakeTool tool;
  tool.answer = printed(text.str());
  const auto snapshots = internal::list_tool_snapshots(tool.runner(), "disk3s5");
  ASSERT_EQ(tool.asked.size(), 1u);
  EXPECT_EQ(tool.asked[0].path, "/usr/sbin/diskutil");
  EXPECT_EQ(tool.asked[0].args, (std::vector<std::string>{"apfs", "listSnapshots", "-plist", "disk3s5"}));
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0], snapshot("com.apple.asr.57540", 4));
  EXPECT_EQ(snapshots[1], snapshot("com.apple.asr.57582", 6));

  struct Case {
    const char* name;
    block::ToolResult answer;
    std::vector<core::SnapshotInfo> expected;
  };
  // Non-dict array items are skipped. A missing or non-string name becomes "", and an XID that is
  // negative or given as a string becomes 0. Only a real <true/> sets dataless, and the tool's
  // order is kept. A failing status, a start failure, unparsable text and a missing array each
  // give an empty list.
  const Case cases[] = {
      {"odd fields and order kept",
       printed(plist_of(
           "<dict><key>SnapshotXID</key><integer>9</integer><key>Dataless</key><true/></dict>"
           "<string>skipped</string>"
           "<dict><key>SnapshotName</key><integer>1</integer><key>SnapshotXID</key><integer>-3</integer></dict>"
           "<dict><key>SnapshotName</key><string>s</string><key>SnapshotXID</key><string>5</string>"
           "<key>Dataless</key><string>yes</string></dict>")),
       {snapshot("", 9, true), snapshot("", 0), snapshot("s", 0)}},
      {"failure status", printed(plist_of("<dict/>"), 1), {}},
      {"not started", std::unexpected(std::string("No such file or directory (os error 2)")), {}},
      {"not a property list", printed("garbage"), {}},
      {"no array", printed("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTool fake;
    fake.answer = c.answer;
    EXPECT_EQ(internal::list_tool_snapshots(fake.runner(), "disk3s5"), c.expected);
  }
}

// An empty device identifier marks a folder volume, which verification skips.
MountedVolumeEntry volume(const std::string& device, const std::string& name) {
  MountedVolumeEntry entry;
  entry.device_identifier = device;
  entry.name = name;
  return entry;
}

TEST(MountedVerification, EachDiskVolumeIsOneItem) {
  struct Case {
    const char* name;
    block::ToolResult answer;
    core::IntegrityCheckItem item;
  };
  // A zero exit passes, and the message is the last non-blank line trimmed of spaces and carriage
  // returns. A nonzero exit fails and counts one failed block, empty output passes with a default
  // message, and a start failure warns with zero blocks under the scope "Volume Data".
  const Case cases[] = {
      {"passed",
       printed("Checking volume.\r\n  The volume appears to be OK.  \r\n\n  \n"),
       {"macOS APFS Verify (Data)", "pass", 1, 0, "The volume appears to be OK."}},
      {"failed",
       printed("error: bad things\nFile system check exit code is 8.\n", 8),
       {"macOS APFS Verify (Data)", "fail", 1, 1, "File system check exit code is 8."}},
      {"silent", printed(""), {"macOS APFS Verify (Data)", "pass", 1, 0, "Verification complete"}},
      {"not started",
       std::unexpected(std::string("/usr/sbin/diskutil is not available on this system")),
       {"Volume Data", "warn", 0, 0,
        "Could not invoke diskutil verifyVolume: /usr/sbin/diskutil is not available on this system"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTool tool;
    tool.answer = c.answer;
    const core::IntegrityReport report =
        internal::verify_with_tool(tool.runner(), "MOUNTED-APFS", {volume("", "Folder"), volume("disk3s5", "Data")});
    ASSERT_EQ(tool.asked.size(), 1u);
    EXPECT_EQ(tool.asked[0].args, (std::vector<std::string>{"verifyVolume", "disk3s5"}));
    ASSERT_EQ(report.checks.size(), 1u);
    EXPECT_EQ(report.checks[0], c.item);
    EXPECT_EQ(report.container_uuid, "MOUNTED-APFS");
    EXPECT_EQ(report.total_blocks_checked, c.item.blocks_checked);
    EXPECT_EQ(report.total_blocks_failed, c.item.blocks_failed);
    EXPECT_EQ(report.healthy, c.item.blocks_failed == 0);
  }
  // Three volumes of which one fails.
  std::size_t calls = 0;
  // Only the second call exits with 1; each volume counts as one checked block, so three are
  // checked and one fails.
  const block::ToolRunner mixed = [&](const block::ToolRequest&) { return printed("done\n", ++calls == 2 ? 1 : 0); };
  const core::IntegrityReport report = internal::verify_with_tool(
      mixed, "MOUNTED-APFS", {volume("disk3s1", "A"), volume("disk3s2", "B"), volume("disk3s3", "C")});
  EXPECT_EQ(report.checks.size(), 3u);
  EXPECT_EQ(report.total_blocks_checked, 3u);
  EXPECT_EQ(report.total_blocks_failed, 1u);
  EXPECT_FALSE(report.healthy);
}

// A folder has no device: no snapshots, and a check that says nothing was
// checked.
TEST(MountedVerification, FolderSessionsHaveNothingToCheck) {
  TempDir temp;
  // Opened without a discovery report, as a plain folder.
  const auto session = MountedApfsSession::try_open_for_path(temp.path());
  ASSERT_TRUE(session);
  const auto snapshots = (*session)->list_snapshots(0);
  ASSERT_TRUE(snapshots);
  EXPECT_TRUE(snapshots->empty());
  EXPECT_EQ((*session)->list_snapshots(1).error(), "Volume index 1 not found");
  const core::IntegrityReport report = (*session)->verify_integrity();
  ASSERT_EQ(report.checks.size(), 1u);
  EXPECT_EQ(report.checks[0].scope, "Mounted APFS Volume");
  EXPECT_EQ(report.checks[0].status, "warn");
  EXPECT_EQ(report.checks[0].blocks_checked, 0u);
  EXPECT_EQ(report.total_blocks_checked, 0u);
  EXPECT_TRUE(report.healthy);
  EXPECT_EQ(report.container_uuid, "MOUNTED-APFS");
}

}  // namespace
}  // namespace vandrel::app
