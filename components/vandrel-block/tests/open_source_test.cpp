/*
 * Checks that open_source chooses a reader from what a path holds rather than from its name. It
 * refuses folders that lack a sparse-bundle layout, and also FIFOs and sockets, with an error
 * naming the path and its kind. Each call must return a fresh reader wrapped in a
 * CachedBlockReader. Every test builds its inputs inside a TempDir. The last test runs only when a
 * real UDIF fixture is present.
 */
#include "vandrel/block/open_source.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <unistd.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/socket.h>

#include <cstring>

#include "vandrel/block/page_cache.h"
#include "vandrel/host/bytes.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::block {
namespace {

namespace fs = std::filesystem;

// Fills the buffer with 0x41 and puts "koly" at the start of its last 512 bytes, where the UDIF
// trailer is looked for. The size must be at least 512, or the copy lands before the buffer.
std::vector<std::byte> with_koly_tail(std::size_t size) {
  std::vector<std::byte> bytes(size, std::byte{0x41});
  std::memcpy(bytes.data() + size - 512, "koly", 4);
  return bytes;
}

// Writes the raw bytes of the text as the whole file, which is used here for the bundle plists.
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
  // A band size of 4096 and a size of 8192 make this a minimal bundle. The expected size of 8192
  // for "folder" comes from this plist, not from the bands.
  write_text(dir / "folder" / "Info.plist",
             "<plist><dict><key>band-size</key><integer>4096</integer><key>size</key><integer>8192</integer></dict>"
             "</plist>");

  // Size is compared only when opening succeeds. On failure, kind holds the exact error message
  // instead.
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
    // Every source that opens, whatever its kind, comes back wrapped in the page cache.
    EXPECT_NE(dynamic_cast<const CachedBlockReader*>(reader->get()), nullptr);
  }
}

TEST(OpenSource, RefusesFoldersFifosAndSockets) {
  const testing::TempDir dir;
  fs::create_directories(dir / "no-bands");
  write_text(dir / "no-bands" / "Info.plist", "<plist><dict/></plist>");
  // Here Info.plist is itself a directory, so the folder has both expected names yet is still
  // refused as a plain folder.
  fs::create_directories(dir / "plist-folder" / "Info.plist");
  fs::create_directories(dir / "plist-folder" / "bands");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A FIFO without a writer would block a plain open forever.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket").string();
  // sun_path must also hold the terminating NUL, hence the strict comparison and the copy of
  // size() + 1 bytes.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The second string of each pair is the word the error message must use for that kind of path.
  const std::pair<const char*, const char*> cases[] = {
      {"no-bands", "a folder"}, {"plist-folder", "a folder"}, {"fifo", "a FIFO"}, {"socket", "a socket"}};
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    const auto reader = open_source(dir / name);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().message(), fmt::format("Invalid disk image format: {} is {}, not a disk image or device",
                                                    (dir / name).string(), kind));
  }
  ::close(sock);
}

TEST(OpenSource, GivesIndependentReadersPerCall) {
  const testing::TempDir dir;
  testing::write_file(dir / "raw", std::vector<std::byte>(8192, std::byte{1}));
  const auto first = open_source(dir / "raw");
  const auto second = open_source(dir / "raw");
  ASSERT_TRUE(first && second);
  // Two calls on the same file must yield two distinct reader objects.
  EXPECT_NE(first->get(), second->get());
  std::vector<std::byte> page(4096);
  ASSERT_TRUE((*first)->read_exact_at(0, page));
  // A 4096-byte read at 0 leaves exactly one page in the first reader's cache while the second
  // stays empty, so the two readers share no cache.
  EXPECT_EQ(dynamic_cast<const CachedBlockReader&>(**first).cached_pages().size(), 1u);
  EXPECT_TRUE(dynamic_cast<const CachedBlockReader&>(**second).cached_pages().empty());
  // A path that does not exist yields an error rather than a reader.
  EXPECT_FALSE(open_source(dir / "absent"));
}

TEST(OpenSource, OpensRealImages) {
  // The test is skipped when the fixture file is not available.
  VANDREL_FIXTURE_OR_SKIP(dmg, "udif/dfvfs-hfsplus_zlib.dmg");
  const auto image = open_source(dmg);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ((*image)->source_kind(), "udif-dmg");
  // This is 3,817 sectors of 512 bytes.
  EXPECT_EQ((*image)->size(), 1'954'304u);
  EXPECT_EQ((*image)->sector_size(), 512u);
}

}  // namespace
}  // namespace vandrel::block
