// The reports' records written whole: every key in its order, absent values
// as null, shares as floating-point numbers, the checkpoint fallback's texts.
// The records an opened image gives are checked against golden replies in the
// command layer's tests.
#include "vandrel/app/replies/record_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace vandrel::app {
namespace {

// The shares reach several layout branches of number(double): a repeating fraction, a whole
// number, zero, a tiny value and NaN.
TEST(RecordJson, SpaceReportWithItsShares) {
  core::SpaceAnalysisReport report{
      .root_path = "/Docs",
      .total_bytes = 300,
      .total_files = 3,
      .total_dirs = 1,
      .top_folders = {{.path = "/Docs/Sub", .name = "Sub", .size_bytes = 100, .file_count = 1, .percent = 100.0 / 3}},
      .top_files = {{.path = "/Docs/a", .name = "a", .size_bytes = 300, .file_count = 1, .percent = 100.0},
                    {.path = "/Docs/e", .name = "e", .size_bytes = 0, .file_count = 1, .percent = 0.0}},
      .by_extension = {
          {.extension = "(no ext)", .count = 3, .total_bytes = 300, .percent = 1e-5},
          {.extension = ".nan", .count = 0, .total_bytes = 0, .percent = std::numeric_limits<double>::quiet_NaN()}}};
  // 100.0 / 3 prints as 33.333333333333336 with all seventeen digits. 1e-5 falls below the plain
  // range and prints as 1e-05. NaN prints as null. 100.0 and 0.0 keep their ".0".
  EXPECT_EQ(json_text(report),
            R"j({"rootPath":"/Docs","totalBytes":300,"totalFiles":3,"totalDirs":1,"topFolders":[{"path":"/Docs/Sub",)j"
            R"j("name":"Sub","sizeBytes":100,"fileCount":1,"percent":33.333333333333336}],"topFiles":[{"path":)j"
            R"j("/Docs/a","name":"a","sizeBytes":300,"fileCount":1,"percent":100.0},{"path":"/Docs/e","name":"e",)j"
            R"j("sizeBytes":0,"fileCount":1,"percent":0.0}],"byExtension":[{"extension":"(no ext)","count":3,)j"
            R"j("totalBytes":300,"percent":1e-05},{"extension":".nan","count":0,"totalBytes":0,"percent":null}]})j");
  // Lists left empty are written as [], not null.
  EXPECT_EQ(json_text(core::SpaceAnalysisReport{}),
            R"j({"rootPath":"","totalBytes":0,"totalFiles":0,"totalDirs":0,"topFolders":[],"topFiles":[],)j"
            R"j("byExtension":[]})j");
}

TEST(RecordJson, SnapshotsIntegrityAndExport) {
  const std::vector<core::SnapshotInfo> snapshots{{.name = "Snap \"1\"",
                                                   .xid = 7,
                                                   .extentref_tree_oid = 8,
                                                   .sblock_oid = 9,
                                                   .create_time_iso = "2024-01-02T03:04:05+00:00",
                                                   .change_time_iso = std::nullopt,
                                                   .dataless = true}};
  // The vector overload writes an array. The quotes in the name are escaped, and the absent change
  // time is null.
  EXPECT_EQ(json_text(snapshots),
            R"j([{"name":"Snap \"1\"","xid":7,"extentrefTreeOid":8,"sblockOid":9,)j"
            R"j("createTimeIso":"2024-01-02T03:04:05+00:00","changeTimeIso":null,"dataless":true}])j");
  const core::IntegrityReport integrity{
      .healthy = false,
      .container_uuid = "U",
      .latest_xid = std::numeric_limits<std::uint64_t>::max(),
      .total_blocks_checked = 5,
      .total_blocks_failed = 1,
      .checks = {{.scope = "Volume 0", .status = "fail", .blocks_checked = 5, .blocks_failed = 1, .message = "x\ty"}}};
  // The maximum xid is written exactly, and the tab in the message is escaped as \t.
  EXPECT_EQ(json_text(integrity),
            R"j({"healthy":false,"containerUuid":"U","latestXid":18446744073709551615,"totalBlocksChecked":5,)j"
            R"j("totalBlocksFailed":1,"checks":[{"scope":"Volume 0","status":"fail","blocksChecked":5,)j"
            R"j("blocksFailed":1,"message":"x\ty"}]})j");
  // sha256 is present here, so it is written as a string rather than null.
  const core::ExportReport exported{.files_exported = 2,
                                    .dirs_created = 1,
                                    .symlinks_exported = 0,
                                    .bytes_written = 11,
                                    .sha256 = "ab",
                                    .destination = "/tmp/d",
                                    .warnings = {"one", "İki"}};
  // Non-ASCII UTF-8 such as "İki" passes through unescaped.
  EXPECT_EQ(json_text(exported),
            R"j({"filesExported":2,"dirsCreated":1,"symlinksExported":0,"bytesWritten":11,"sha256":"ab",)j"
            R"j("destination":"/tmp/d","warnings":["one","İki"]})j");
}

TEST(RecordJson, CheckpointFallbackNamesEverySkippedCopy) {
  const std::vector<core::CheckpointFailure> skipped{
      {.block_paddr = 3, .xid = 12, .error = core::ApfsError::checksum_mismatch(30, 1, 2)},
      {.block_paddr = 2, .xid = 11, .error = core::ApfsError::invalid_structure("bad node")}};
  std::string text;
  JsonWriter out(text);
  // Xid 10 at block 1 is the copy used after both failures are skipped.
  write_checkpoint_fallback(out, 10, 1, skipped);
  const std::string first = skipped[0].error.message();
  const std::string second = skipped[1].error.message();
  // The reason joins both failures in the order given; each also appears in skipped with its own
  // message.
  EXPECT_EQ(text, R"j({"usedXid":10,"usedBlockPaddr":1,"reason":"transaction 12 at block 3: )j" + first +
                      "; transaction 11 at block 2: " + second +
                      R"j(","skipped":[{"blockPaddr":3,"xid":12,"reason":")j" + first +
                      R"j("},{"blockPaddr":2,"xid":11,"reason":")j" + second + R"j("}]})j");
  // The expected texts are built from message(), so this line checks the checksum message's
  // opening words on their own.
  EXPECT_EQ(first.substr(0, 20), "Fletcher-64 checksum");
}

}  // namespace
}  // namespace vandrel::app
