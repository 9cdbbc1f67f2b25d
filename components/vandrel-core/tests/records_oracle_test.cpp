// Records decoded from real images, compared with The Sleuth Kit's istat.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>

#include "real_volume.h"
#include "vandrel/core/format/dir_record.h"
#include "vandrel/core/format/inode_record.h"
#include "vandrel/core/base/text.h"
#include "vandrel/core/format/file_kind.h"
#include "vandrel/testing/fixtures.h"
#include "istat_oracle.h"

namespace vandrel::core {
namespace {

std::optional<std::filesystem::path> image_path(const std::string& name) {
  // Names ending in .gz go through testing::gunzipped_fixture and others through testing::fixture.
  // An empty result becomes a skip in the tests.
  return name.ends_with(".gz") ? testing::gunzipped_fixture("apfs/" + name) : testing::fixture("apfs/" + name);
}

// "2022-01-14 07:19:41.197370938 (UTC)", as istat writes times.
std::string tsk_time(std::uint64_t ns) {
  // Whole seconds go to gmtime_r and the remainder is printed as nine digits. For example, ns =
  // 1'500'000'001 gives "1970-01-01 00:00:01.500000001 (UTC)".
  const std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return fmt::format("{}.{:09} (UTC)", text, ns % 1'000'000'000);
}

std::vector<std::uint64_t> fls_inodes(const std::filesystem::path& image, std::uint64_t block) {
  const auto result = testing::run_command({"fls", "-r", "-B", std::to_string(block), "-P", "apfs", image.string()});
  // The list starts with inode 2, which the istat test later treats as the root and exempts from
  // the Filename check.
  std::vector<std::uint64_t> inodes{2};
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // The leading '+' and space depth markers are skipped, then the number is taken between the
    // next space and the colon. For example, "+ r/r 23:\tname" yields 23. Lines with no space
    // before a colon are skipped.
    const auto space = line.find(' ', line.find_first_not_of("+ "));
    const auto colon = line.find(':');
    if (space == std::string::npos || colon == std::string::npos || colon < space) continue;
    inodes.push_back(std::stoull(line.substr(space + 1, colon - space - 1)));
  }
  return inodes;
}

std::string fixture_test_name(const ::testing::TestParamInfo<std::string>& param) {
  // The test name is the fixture name up to its first dot, with non-alphanumeric characters
  // dropped. For example, "dissect-case_insensitive.bin.gz" becomes "dissectcaseinsensitive".
  std::string name = param.param.substr(0, param.param.find('.'));
  std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
  return name;
}

class RecordsAgainstIstat : public ::testing::TestWithParam<std::string> {};

TEST_P(RecordsAgainstIstat, InodeFieldsMatch) {
  VANDREL_TOOL_OR_SKIP("istat");
  VANDREL_TOOL_OR_SKIP("fls");
  const auto image = image_path(GetParam());
  if (!image) GTEST_SKIP() << "fixture apfs/" << GetParam() << " not found (../shared/fixtures absent)";
  const auto volume = test::open_real_volume(*image);
  ASSERT_TRUE(volume);
  // Both tools are pointed at the volume superblock block that open_real_volume found.
  auto inodes = fls_inodes(*image, volume->superblock_block);
  ASSERT_GT(inodes.size(), 5u);
  // istat takes a while per call on the larger images; a few dozen inodes
  // cover every kind the fixtures hold.
  if (inodes.size() > 48) inodes.resize(48);
  for (const std::uint64_t number : inodes) {
    SCOPED_TRACE(number);
    const auto records = volume->records(number, RecordType::inode);
    ASSERT_TRUE(records) << records.error().message();
    ASSERT_FALSE(records->empty());
    const auto inode = InodeRecord::parse(number, (*records)[0].value);
    ASSERT_TRUE(inode) << inode.error().message();
    auto theirs = istat_fields(*image, volume->superblock_block, number);
    EXPECT_EQ(theirs["INode Number"], std::to_string(number));
    // An inode without a data stream is expected to show size 0.
    EXPECT_EQ(theirs["Size"], std::to_string(inode->dstream ? inode->dstream->size : 0));
    EXPECT_EQ(theirs["owner / group"], fmt::format("{} / {}", inode->uid, inode->gid));
    const FileKind kind = file_kind_from_mode(inode->mode);
    // The first character of both mode strings is skipped, so only the rest is compared.
    EXPECT_EQ(theirs["Mode"].substr(1), format_posix_mode(inode->mode, kind).substr(1));
    // Directories report their child count in the same inode field that files use for links, under
    // a different istat label.
    const std::string links_key = kind == FileKind::directory ? "Number of Children" : "Number of Links";
    EXPECT_EQ(theirs[links_key], std::to_string(inode->nlink_or_children));
    // The flags are formatted as 0x followed by eight zero-padded hex digits, for example
    // 0x00000020.
    EXPECT_EQ(theirs["BSD flags"], fmt::format("{:#010x}", inode->bsd_flags));
    EXPECT_EQ(theirs["Created"], tsk_time(inode->created));
    EXPECT_EQ(theirs["Content Modified"], tsk_time(inode->modified));
    EXPECT_EQ(theirs["Attributes Modified"], tsk_time(inode->changed));
    EXPECT_EQ(theirs["Accessed"], tsk_time(inode->accessed));
    if (number != 2) {
      EXPECT_EQ(theirs["Filename"], inode->name.value_or(""));
    }
  }
}

TEST_P(RecordsAgainstIstat, DirectoryRecordsNameEveryListedInode) {
  VANDREL_TOOL_OR_SKIP("fls");
  const auto image = image_path(GetParam());
  if (!image) GTEST_SKIP() << "fixture apfs/" << GetParam() << " not found (../shared/fixtures absent)";
  const auto volume = test::open_real_volume(*image);
  ASSERT_TRUE(volume);
  // Reads the entries of directory 2. The listing below has no -r, so fls prints only that
  // directory's entries too.
  const auto records = volume->records(2, RecordType::dir_record);
  ASSERT_TRUE(records);
  const auto result =
      testing::run_command({"fls", "-B", std::to_string(volume->superblock_block), "-P", "apfs", image->string()});
  // Whether directory keys carry name hashes follows from the volume's incompatible feature flags,
  // and that choice changes how each key is parsed.
  const bool hashed = uses_hashed_dir_keys(volume->incompatible_features);
  std::string ours;
  for (const RawRecord& record : *records) {
    const auto entry = DirRecord::parse(record.key, record.value, hashed);
    ASSERT_TRUE(entry);
    // Any kind other than directory or symlink prints as 'r'. The built text must match fls output
    // byte for byte, in the same order.
    const char type = entry->kind == FileKind::directory ? 'd' : entry->kind == FileKind::symlink ? 'l' : 'r';
    ours += fmt::format("{}/{} {}:\t{}\n", type, type, entry->file_id, entry->name);
  }
  EXPECT_EQ(ours, result.out);
}

// Lookups seek by the name hash, so ours must be the one the volume stored
// (case-sensitive volumes hash without folding; some volumes store no hash).
TEST_P(RecordsAgainstIstat, NameHashesAreTheStoredOnes) {
  const auto image = image_path(GetParam());
  if (!image) GTEST_SKIP() << "fixture apfs/" << GetParam() << " not found (../shared/fixtures absent)";
  const auto volume = test::open_real_volume(*image);
  ASSERT_TRUE(volume);
  if (!uses_hashed_dir_keys(volume->incompatible_features)) GTEST_SKIP() << "plain directory keys";
  // Case-insensitive volumes fold the name before hashing, so the same name can hash differently
  // depending on this bit.
  const bool ignore_case = (volume->incompatible_features & kIncompatCaseInsensitive) != 0;
  const auto records = volume->records(2, RecordType::dir_record);
  ASSERT_TRUE(records);
  ASSERT_FALSE(records->empty());
  for (const RawRecord& record : *records) {
    const auto entry = DirRecord::parse(record.key, record.value, true);
    ASSERT_TRUE(entry);
    // The stored hash is the u32 at key offset 8 shifted right by 10, dropping its low 10 bits.
    EXPECT_EQ(dir_name_hash(entry->name, ignore_case), host::load_le<std::uint32_t>(record.key, 8) >> 10)
        << entry->name;
  }
}

// The four images run every test above once each, named by fixture_test_name.
INSTANTIATE_TEST_SUITE_P(Fixtures, RecordsAgainstIstat,
                         ::testing::Values("dfvfs-apfs.raw", "dissect-case_insensitive.bin.gz",
                                           "dissect-case_sensitive.bin.gz", "dissect-snapshot.bin.gz"),
                         fixture_test_name);

}  // namespace
}  // namespace vandrel::core
