// Opening, closing and reading the open source through the dispatcher, on
// real images.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "harness.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::quoted;

// Builds the open command's arguments, quoting the path as a JSON string.
std::string open_args(const fs::path& path) { return R"({"path":)" + quoted(path.string()) + "}"; }

// The names of a listing reply.
std::vector<std::string> names_of(const nlohmann::ordered_json& listing) {
  std::vector<std::string> names;
  for (const auto& entry : listing) names.push_back(entry["name"].get<std::string>());
  return names;
}

TEST(ReadCommands, EngineErrorsAreTheCommandsErrors) {
  VANDREL_FIXTURE_OR_SKIP(image, "apfs/dfvfs-apfs.raw");
  Harness harness;
  // Every case reads the one image opened here.
  harness.ok("open_apfs_source", open_args(image));
  const struct {
    const char* command;
    const char* args;
    CommandReply answer;
  } cases[] = {
      // Only a folder that is not there lists empty on the live volume (it
      // may exist as staged); anything else is an error, not an empty folder.
      {"list_apfs_dir", R"({"volumeIndex":0,"path":"/nope"})", {.ok = true, .text = "[]"}},
      {"list_apfs_dir",
       R"({"volumeIndex":0,"path":"/passwords.txt"})",
       {.ok = false, .text = "Not a directory: /passwords.txt"}},
      {"list_apfs_dir", R"({"volumeIndex":1,"path":"/"})", {.ok = false, .text = "Volume not found: index 1"}},
      {"list_apfs_dir",
       R"({"volumeIndex":0,"path":"/","snapshot":""})",
       {.ok = false, .text = "Path not found in APFS volume: Snapshot ''"}},
      {"stat_apfs_entry",
       R"({"volumeIndex":0,"path":" \\nope/. "})",
       {.ok = false, .text = "Path not found in APFS volume: /nope"}},
      {"stat_apfs_entry", R"({"volumeIndex":7,"path":"/"})", {.ok = false, .text = "Volume not found: index 7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // Compares ok and text together, so an error that came back as an empty listing would fail the
    // case.
    EXPECT_EQ(harness.call(c.command, c.args), c.answer);
  }
}

// The window's exit reports (one or both, in any number) stop every drive.
TEST(Drives, ExitStopsEveryDriveAndMayComeTwice) {
  VANDREL_FIXTURE_OR_SKIP(image, "apfs/dfvfs-apfs.raw");
  Harness harness;
  harness.ok("open_apfs_source", open_args(image));
  const std::string start = R"({"volumeIndex":0,"snapshot":null,"port":0,"requireAuth":false})";
  // Both starts take the same arguments and each adds a drive, as the count of two checks.
  harness.ok("start_webdav_drive", start);
  harness.ok("start_webdav_drive", start);
  EXPECT_EQ(harness.ok("list_webdav_drives").size(), 2u);
  // on_exit is called directly, as the window's exit report would call it.
  harness.dispatcher().on_exit();
  EXPECT_EQ(harness.call("list_webdav_drives"), (CommandReply{.ok = true, .text = "[]"}));
  // A second exit report, with no drives left, is called as well; the source must still answer
  // after it.
  harness.dispatcher().on_exit();
  // The source stays open; only the drives stopped.
  EXPECT_TRUE(harness.call("list_apfs_dir", R"({"volumeIndex":0,"path":"/"})").ok);
}

TEST(OpenSource, FailuresLeaveThePreviousSourceOpen) {
  VANDREL_FIXTURE_OR_SKIP(image, "apfs/dfvfs-apfs.raw");
  VANDREL_FIXTURE_OR_SKIP(bundle, "sparse/synthetic.sparsebundle");
  vandrel::testing::TempDir temp;
  // A 65536-byte file of zeros, in which no APFS container can be found.
  std::ofstream(temp / "zeros.img") << std::string(1 << 16, '\0');
  const struct {
    const char* name;
    std::string args;
    std::string error;
  } cases[] = {
      {"a path that does not exist", open_args(temp / "missing.img"),
       "I/O error: No such file or directory (os error 2)"},
      {"a file without APFS", open_args(temp / "zeros.img"), "No APFS container or partition found in source"},
      {"a partition index that is not there", R"({"path":)" + quoted(image.string()) + R"(,"partitionIndex":3})",
       "No APFS container or partition found in source"},
      // A sparse bundle is a folder with a regular Info.plist: opened raw.
      {"a damaged sparse bundle", open_args(bundle),
       "Invalid disk image format: Sparsebundle band-size or total size outside safe bounds"},
  };
  Harness harness;
  // The image opened first must still list its folder after each failed open.
  harness.ok("open_apfs_source", open_args(image));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harness.call("open_apfs_source", c.args), (CommandReply{.ok = false, .text = c.error}));
    // The three names under /a_directory of the first image prove it stayed the open source.
    EXPECT_EQ(names_of(harness.ok("list_apfs_dir", R"({"volumeIndex":0,"path":"/a_directory"})")),
              (std::vector<std::string>{"a_file", "a_resourcefork", "another_file"}));
  }
}

TEST(OpenSource, NewerOpensAlwaysInstallLast) {
  VANDREL_FIXTURE_OR_SKIP(small, "apfs/dfvfs-apfs.raw");
  const auto large = vandrel::testing::gunzipped_fixture("apfs/dissect-snapshot.bin.gz");
  if (!large) GTEST_SKIP() << "fixture apfs/dissect-snapshot.bin.gz not found";
  Harness harness;
  // Each round sends several opens of two sources without waiting; the one
  // sent last must be the one left open, however long each open takes.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // Rounds alternate which of the two sources is sent last.
    const bool small_last = round % 2 == 0;
    constexpr int kOpens = 7;
    int answered = 0;
    for (int i = 0; i < kOpens; ++i) {
      // With seven opens the last has i = 6, an even index, so its small_now equals small_last;
      // earlier opens alternate between the sources.
      const bool small_now = (i % 2 == 0) == small_last;
      // dispatch returns without waiting for the open to finish; the callback only counts answers.
      harness.dispatcher().dispatch("open_apfs_source", open_args(small_now ? small : *large), [&](CommandReply reply) {
        EXPECT_TRUE(reply.ok) << reply.text;
        ++answered;
      });
    }
    while (answered < kOpens) harness.loop().run_one();
    // Once all seven answers are in, passwords.txt in the root marks the small image as the source
    // left open.
    const auto root = names_of(harness.ok("list_apfs_dir", R"({"volumeIndex":0,"path":"/"})"));
    EXPECT_EQ(std::ranges::count(root, "passwords.txt"), small_last ? 1 : 0);
  }
}

TEST(Concurrency, QuickCommandsAndOtherBodiesDoNotWaitForALongBody) {
  VANDREL_FIXTURE_OR_SKIP(image, "apfs/dfvfs-apfs.raw");
  // The disk list's discovery is the long body here: it runs until released.
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The discovery function handed to the state blocks until release, so discover_disks stays busy
  // for as long as the test needs.
  Harness harness(AppState::create([&] {
    started.set_value();
    released.wait();
    return block::DiskDiscoveryReport{};
  }));
  std::optional<CommandReply> disks;
  harness.dispatcher().dispatch("discover_disks", "{}", [&](CommandReply reply) { disks = reply; });
  // Waits until discovery has started, so the commands below really run beside it.
  started.get_future().wait();
  // A quick command answers before dispatch returns; pooled ones run beside
  // the long body.
  std::optional<CommandReply> closed;
  harness.dispatcher().dispatch("close_apfs_source", "{}", [&](CommandReply reply) { closed = reply; });
  // The close reply is already set when dispatch returns, with no loop turn in between.
  EXPECT_EQ(closed, (CommandReply{.ok = true, .text = "null"}));
  harness.ok("open_apfs_source", open_args(image));
  EXPECT_EQ(names_of(harness.ok("list_apfs_dir", R"({"volumeIndex":0,"path":"/a_directory"})")).size(), 3u);
  // Discovery still has not answered, although the commands dispatched after it have.
  EXPECT_FALSE(disks);
  // Releasing discovery lets its reply arrive; the loop is run until it does.
  release.set_value();
  while (!disks) harness.loop().run_one();
  EXPECT_TRUE(disks->ok) << disks->text;
}

TEST(Concurrency, BodiesRunningAtACloseFinishOnTheirSource) {
  VANDREL_FIXTURE_OR_SKIP(image, "apfs/dfvfs-apfs.raw");
  Harness harness;
  harness.ok("open_apfs_source", open_args(image));
  constexpr int kCalls = 16;
  std::vector<CommandReply> replies;
  // Sixteen stats are dispatched without waiting, and the source is closed right after.
  for (int i = 0; i < kCalls; ++i)
    harness.dispatcher().dispatch("stat_apfs_entry", R"({"volumeIndex":0,"path":"/a_directory/a_file"})",
                                  [&](CommandReply reply) { replies.push_back(reply); });
  EXPECT_EQ(harness.call("close_apfs_source"), (CommandReply{.ok = true, .text = "null"}));
  // A command dispatched after the close finds no open source.
  EXPECT_EQ(harness.call("stat_apfs_entry", R"({"volumeIndex":0,"path":"/"})"),
            (CommandReply{.ok = false, .text = "No APFS disk or image is currently open."}));
  while (replies.size() < kCalls) harness.loop().run_one();
  // Each stat dispatched before the close still answers with the entry from the closed source.
  for (const CommandReply& reply : replies) {
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(nlohmann::json::parse(reply.text)["entry"]["name"], "a_file");
  }
}

}  // namespace
}  // namespace vandrel::app
