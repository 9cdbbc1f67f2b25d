// Names stored on disk that cannot stand as a path part are left out of
// listings and paths, so a crafted name cannot make a path that points at
// another entry.
#include <gtest/gtest.h>

#include "node_builder.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/testing/memory_reader.h"
#include "vandrel/testing/failure.h"

namespace vandrel::core {
namespace {

using test::Buffer;

constexpr std::uint64_t kRootOid = 0x500;

Buffer inode_value(std::uint16_t mode) {
  Buffer value(92);
  host::store_le<std::uint16_t>(value, 0x50, mode);
  return value;
}

// A plain directory-record key for `name` stored with `stored_length` bytes.
std::pair<Buffer, Buffer> dir_record(std::string_view name, std::uint64_t file_id) {
  Buffer key = test::fs_key(2, 9, Buffer(2));
  host::store_le<std::uint16_t>(key, 8, static_cast<std::uint16_t>(name.size() + 1));
  const auto bytes = host::as_bytes(name);
  key.insert(key.end(), bytes.begin(), bytes.end());
  key.push_back(std::byte{0});
  Buffer value(18);
  host::store_le<std::uint64_t>(value, 0, file_id);
  host::store_le<std::uint16_t>(value, 16, 8);
  return {key, value};
}

TEST(VolumeNames, UnusableNamesAreLeftOut) {
  // Root directory 2 holds "ok" (inode 20) and crafted names that would all
  // point at inode 21: empty, ".", "..", "a/b" and "x" + NUL + "y".
  std::vector<std::pair<Buffer, Buffer>> entries{{test::fs_key(2, 3), inode_value(040755)}};
  for (const std::string_view name : {std::string_view("ok"), std::string_view(""), std::string_view("."),
                                      std::string_view(".."), std::string_view("a/b"), std::string_view("x\0y", 3)}) {
    entries.push_back(dir_record(name, name == "ok" ? 20 : 21));
  }
  // Keys must stay in order: (2, 3) then the (2, 9) records in any order,
  // then the two child inodes.
  entries.emplace_back(test::fs_key(20, 3), inode_value(0100644));
  entries.emplace_back(test::fs_key(21, 3), inode_value(0100600));
  const Buffer root = test::build_node(test::NodeSpec{.oid = kRootOid,
                                                      .flags = BTreeNode::kFlagRoot | BTreeNode::kFlagLeaf,
                                                      .entries = entries,
                                                      .info = BTreeInfo{.node_size = 4096}});
  const Buffer omap_root = test::single_entry_omap_root(kRootOid, 3);
  const Buffer sb = test::volume_superblock_bytes(1, kRootOid, ApfsSuperblock::kFlagUnencrypted);
  const auto reader = std::make_shared<testing::MemoryReader>(
      test::build_image(8, {{1, test::build_omap_block(2)}, {2, omap_root}, {3, root}}));
  const auto volume = ApfsVolume::open(reader, nullptr, 4096, 1, *ApfsSuperblock::parse(sb), std::nullopt);
  ASSERT_TRUE(volume) << volume.error().message();

  const auto records = (*volume)->tree().read_dir_records(2);
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 6u);  // all stored records parse
  const auto listing = (*volume)->list_dir("/");
  ASSERT_TRUE(listing) << listing.error().message();
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0].path, "/ok");
  EXPECT_EQ((*listing)[0].permissions, "-rw-r--r--");
  EXPECT_EQ(testing::failure_of((*volume)->resolve_path("/x")).message(), "Path not found in APFS volume: /x");
  EXPECT_TRUE((*volume)->resolve_path("/ok"));
}

}  // namespace
}  // namespace vandrel::core
