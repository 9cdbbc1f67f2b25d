#include "vandrel/block/open_source.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vandrel/block/page_cache.h"
#include "vandrel/host/bytes.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::block {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> with_koly_tail(std::size_t size) {
  std::vector<std::byte> bytes(size, std::byte{0x41});
  std::memcpy(bytes.data() + size - 512, "koly", 4);
  return bytes;
}

void write_text(const fs::path& path, std::string_view text) {
  const auto bytes = host::as_bytes(text);
  testing::write_file(path, {bytes.begin(), bytes.end()});
}

TEST(OpenSource, ChoosesTheReaderByContentNotName) {
  const testing::TempDir dir;
  // Under 512 bytes: never probed, even when it starts with "koly".
  std::vector<std::byte> tiny(511);
  std::memcpy(tiny.data(), "koly", 4);
  testing::write_file(dir / "tiny.dmg", tiny);
  // A raw image named like a disk image.
  testing::write_file(dir / "plain.dmg", std::vector<std::byte>(4096, std::byte{7}));
  // A "koly" trailer in a file of any name is a UDIF image, and its reader's
  // failure is the result: no fallback to raw.
  testing::write_file(dir / "disk.img", with_koly_tail(4096));
  // A sparse bundle, whatever the folder's name.
  fs::create_directories(dir / "folder" / "bands");
  write_text(dir / "folder" / "Info.plist",
             "<plist><dict><key>band-size</key><integer>4096</integer><key>size</key><integer>8192</integer></dict>"
             "</plist>");

  const struct {
    std::string name;
    std::string kind;  // or the error's text
    std::uint64_t size;
  } cases[] = {
      {"tiny.dmg", "raw", 511},
      {"plain.dmg", "raw", 4096},
      {"disk.img", "Invalid disk image format: Invalid UDIF XML plist bounds", 0},
      {"folder", "sparsebundle", 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reader = open_source(dir / c.name);
    if (!reader) {
      EXPECT_EQ(reader.error().message(), c.kind);
      continue;
    }
    EXPECT_EQ((*reader)->source_kind(), c.kind);
    EXPECT_EQ((*reader)->size(), c.size);
    EXPECT_NE(dynamic_cast<const CachedBlockReader*>(reader->get()), nullptr);
  }
}

TEST(OpenSource, TakesAFolderThatIsNotABundleAsAFile) {
  const testing::TempDir dir;
  fs::create_directories(dir / "no-bands");
  write_text(dir / "no-bands" / "Info.plist", "<plist><dict/></plist>");
  fs::create_directories(dir / "plist-folder" / "Info.plist");
  fs::create_directories(dir / "plist-folder" / "bands");
  for (const char* name : {"no-bands", "plist-folder"}) {
    SCOPED_TRACE(name);
    const auto reader = open_source(dir / name);
    if (!reader) continue;  // the platform may refuse to open a folder as a file
    EXPECT_NE((*reader)->source_kind(), "sparsebundle");
    std::vector<std::byte> bytes(16);
    EXPECT_FALSE((*reader)->size() >= 16 && (*reader)->read_exact_at(0, bytes));
  }
}

TEST(OpenSource, GivesIndependentReadersPerCall) {
  const testing::TempDir dir;
  testing::write_file(dir / "raw", std::vector<std::byte>(8192, std::byte{1}));
  const auto first = open_source(dir / "raw");
  const auto second = open_source(dir / "raw");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->get(), second->get());
  std::vector<std::byte> page(4096);
  ASSERT_TRUE((*first)->read_exact_at(0, page));
  EXPECT_EQ(dynamic_cast<const CachedBlockReader&>(**first).cached_pages().size(), 1u);
  EXPECT_TRUE(dynamic_cast<const CachedBlockReader&>(**second).cached_pages().empty());
  EXPECT_FALSE(open_source(dir / "absent"));
}

TEST(OpenSource, OpensRealImages) {
  VANDREL_FIXTURE_OR_SKIP(dmg, "udif/dfvfs-hfsplus_zlib.dmg");
  const auto image = open_source(dmg);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ((*image)->source_kind(), "udif-dmg");
  EXPECT_EQ((*image)->size(), 1'954'304u);
  EXPECT_EQ((*image)->sector_size(), 512u);
}

}  // namespace
}  // namespace vandrel::block
