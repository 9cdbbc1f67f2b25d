// Details of every path of the real images, compared with The Sleuth Kit's istat.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "vandrel/core/volume/session.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/testing/fixtures.h"
#include "istat_oracle.h"

namespace vandrel::core {
namespace {

// "2022-01-14 07:19:41.197370938 (UTC)" in our form: "T", the fraction cut to
// 3, 6 or 9 digits or left out, "+00:00".
std::optional<std::string> iso_of_istat(const std::string& text) {
  // The text needs at least 29 characters: a 10-character date, a space, an 8-character time, a
  // dot and 9 fraction digits. The "(UTC)" tail is ignored. Example: "2022-01-14
  // 07:19:41.197000000" becomes "2022-01-14T07:19:41.197+00:00".
  if (text.size() < 29) return std::nullopt;
  // The nine digits after the dot at position 19.
  std::string fraction = text.substr(20, 9);
  // A whole second drops the fraction and its dot entirely.
  if (fraction == "000000000") {
    fraction.clear();
  } else if (fraction.ends_with("000000")) {
    fraction = "." + fraction.substr(0, 3);
  } else if (fraction.ends_with("000")) {
    fraction = "." + fraction.substr(0, 6);
  } else {
    fraction = "." + fraction;
  }
  return text.substr(0, 10) + "T" + text.substr(11, 8) + fraction + "+00:00";
}

// Lists path depth-first, each folder's entries followed at once by their contents. A failed
// listing ends only this call, through ASSERT_TRUE.
void collect(const ApfsVolume& volume, const std::string& path, std::vector<std::string>& out) {
  const auto entries = volume.list_dir(path);
  ASSERT_TRUE(entries) << entries.error().message();
  for (const FileEntry& entry : *entries) {
    out.push_back(entry.path);
    if (entry.kind == FileKind::directory) collect(volume, entry.path, out);
  }
}

// One instance runs for each image named in the instantiation below.
class StatAgainstIstat : public ::testing::TestWithParam<std::string> {};

TEST_P(StatAgainstIstat, EveryPathMatches) {
  // Skips the test when istat is not installed.
  VANDREL_TOOL_OR_SKIP("istat");
  const std::string name = GetParam();
  // Gzipped images are unpacked first, since istat reads the raw image.
  const auto image =
      name.ends_with(".gz") ? testing::gunzipped_fixture("apfs/" + name) : testing::fixture("apfs/" + name);
  if (!image) GTEST_SKIP() << "fixture apfs/" << name << " not found (../shared/fixtures absent)";
  const auto session = ApfsSession::open(*image);
  ASSERT_TRUE(session) << session.error().message();
  const auto& container = *(*session)->container();
  const auto volume = container.open_volume(0);
  ASSERT_TRUE(volume);
  // istat is given the physical block of volume 0's superblock, found through the container object
  // map at the current transaction.
  const auto superblock_block = container.omap()->lookup(container.volumes()[0].oid, container.superblock().xid());
  ASSERT_TRUE(superblock_block);

  // collect adds only children, so the root is put in first.
  std::vector<std::string> paths{"/"};
  collect(**volume, "/", paths);
  ASSERT_GT(paths.size(), 5u);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const auto details = (*volume)->stat(path);
    ASSERT_TRUE(details) << details.error().message();
    const FileEntry& entry = details->entry;
    // Missing fields read as empty strings through operator[], so an absent field fails its
    // comparison instead of throwing.
    auto theirs = istat_fields(*image, *superblock_block, entry.inode);
    EXPECT_EQ(theirs["INode Number"], std::to_string(entry.inode));
    // Compressed files are not compared on size; only uncompressed sizes must match istat's.
    if (!entry.is_compressed) {
      EXPECT_EQ(theirs["Size"], std::to_string(entry.size_bytes));
    }
    EXPECT_EQ(theirs["owner / group"], fmt::format("{} / {}", entry.uid, entry.gid));
    // The first character of both mode strings is left out; only the characters after it must
    // match.
    EXPECT_EQ(theirs["Mode"].substr(1), entry.permissions.substr(1));
    // Directories are compared on their child count, everything else on its link count.
    const char* links = entry.kind == FileKind::directory ? "Number of Children" : "Number of Links";
    EXPECT_EQ(theirs[links], std::to_string(details->nlink_or_children));
    // A timestamp too short to convert yields nullopt, which never equals a text value.
    EXPECT_EQ(iso_of_istat(theirs["Created"]), entry.created_iso.text());
    EXPECT_EQ(iso_of_istat(theirs["Content Modified"]), entry.modified_iso.text());
    EXPECT_EQ(iso_of_istat(theirs["Accessed"]), entry.accessed_iso.text());
    if (entry.kind == FileKind::symlink) {
      EXPECT_EQ(theirs["Symbolic link to"], entry.symlink_target.value_or(""));
    }
  }
}

// Test names come from the file name up to its first dot with non-alphanumerics removed. Example:
// "dissect-case_sensitive.bin.gz" becomes "dissectcasesensitive".
INSTANTIATE_TEST_SUITE_P(Fixtures, StatAgainstIstat,
                         ::testing::Values("dfvfs-apfs.raw", "dissect-case_insensitive.bin.gz",
                                           "dissect-case_sensitive.bin.gz"),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           // Characters gtest cannot use in a name are removed, underscores
                           // included.
                           std::string text = param.param.substr(0, param.param.find('.'));
                           std::erase_if(text, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                           return text;
                         });

}  // namespace
}  // namespace vandrel::core
