// Export into host folders, from a real image made by macOS: the tree and its
// content, the single-file digest, names refused, and destinations that hold
// planted links, files in the way, no space or no write access.
#include "vandrel/core/features/export.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "vandrel/core/format/file_kind.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/testing/digest.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/memory_reader.h"
#include "vandrel/testing/scratch_mount.h"

namespace vandrel::core {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kImage = "apfs/dissect-case_insensitive.bin.gz";
constexpr std::string_view kVolume = "Case Insensitive";

std::shared_ptr<ApfsVolume> open_image() {
  const auto path = testing::gunzipped_fixture(std::string(kImage));
  if (!path) return nullptr;
  auto container = ApfsContainer::open(std::make_shared<testing::MemoryReader>(testing::read_file(*path)));
  if (!container) return nullptr;
  auto volume = (*container)->open_volume(0);
  return volume ? *volume : nullptr;
}

#define OPEN_VOLUME_OR_SKIP(volume) \
  const auto volume = open_image(); \
  if (!volume) GTEST_SKIP() << kImage << " not found (fixtures absent)"

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_hex(std::string_view bytes) { return testing::sha256_hex(host::as_bytes(bytes)); }

// Every regular file below `folder` of the volume, by APFS path.
void collect_files(const ApfsVolume& volume, const std::string& folder, std::vector<std::string>& out) {
  const auto entries = volume.list_dir(folder);
  ASSERT_TRUE(entries);
  for (const FileEntry& entry : *entries) {
    if (entry.kind == FileKind::directory) collect_files(volume, entry.path, out);
    if (entry.kind == FileKind::file) out.push_back(entry.path);
  }
}

std::vector<std::string> temporaries_under(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().filename().string().starts_with(".vandrel-")) found.push_back(it->path().string());
  }
  return found;
}

// Exports the whole volume, checks every regular file byte for byte against the volume, then
// exports again over the result.
TEST(Export, WholeVolumeMatchesTheVolumeFileByFile) {
  OPEN_VOLUME_OR_SKIP(volume);
  const testing::TempDir temp;
  const auto report = export_path(*volume, "/", temp / "out", true);
  ASSERT_TRUE(report) << report.error().message();
  const fs::path root = temp / "out" / std::string(kVolume);
  EXPECT_EQ(report->destination, root.string());
  EXPECT_EQ(report->sha256, std::nullopt);
  EXPECT_EQ(report->symlinks_exported, 2u);
  EXPECT_EQ(report->warnings,
            (std::vector<std::string>{"Symlink 'symlink-dir' -> 'dir' skipped for cross-platform safety",
                                      "Symlink 'symlink-file' -> 'dir/file' skipped for cross-platform safety"}));
  std::vector<std::string> files;
  collect_files(*volume, "/", files);
  ASSERT_FALSE(files.empty());
  // The volume's own list of regular files is the oracle, so every regular file must have been
  // exported, no more and no fewer.
  EXPECT_EQ(report->files_exported, files.size());
  std::uint64_t bytes = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const auto expected = volume->read_file_all(path);
    ASSERT_TRUE(expected);
    // substr(1) drops the leading '/'; joining an absolute path onto root with operator/ would
    // discard root and read outside the export.
    const std::string content = file_text(root / path.substr(1));
    EXPECT_EQ(content, std::string(host::as_chars(*expected)));
    bytes += content.size();
  }
  // bytes_written must equal the sum of the sizes read back from the host, so it counts content
  // only.
  EXPECT_EQ(report->bytes_written, bytes);
  // The fork-compressed files, streamed chunk by chunk, against their known digest.
  for (const char* kind : {"zlib", "lzvn", "lzfse"}) {
    // The three files hold the same content in different compressions, so each must decode to the
    // same 7873 bytes and the same digest prefix.
    const std::string content = file_text(root / "dir" / fmt::format("compressed-{}-fork", kind));
    EXPECT_EQ(content.size(), 7873u);
    EXPECT_TRUE(sha256_hex(content).starts_with("5f46d97f947137dc")) << kind;
  }
  EXPECT_FALSE(fs::exists(root / "symlink-dir"));
  // The FIFO on the volume is a special entry and gets no host file.
  EXPECT_FALSE(fs::exists(root / "dir" / "fifo"));
  // The export writes through ".vandrel-" temporaries, and none may be left after a run that
  // succeeds.
  EXPECT_TRUE(temporaries_under(temp.path()).empty());

  // Again, over the first export: files are replaced, folders reused.
  std::ofstream(root / "dir" / "file") << "changed";
  // The second run meets the folders it made before and must reuse them without error.
  const auto again = export_path(*volume, "/", temp / "out", false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->files_exported, files.size());
  EXPECT_EQ(file_text(root / "dir" / "file"), std::string(host::as_chars(*volume->read_file_all("/dir/file"))));
}

// With a file as the source, the destination is the file itself placed directly in the given
// folder, with no volume-named folder.
TEST(Export, SingleFileDigestIsThatOfTheBytesWritten) {
  OPEN_VOLUME_OR_SKIP(volume);
  const testing::TempDir temp;
  const auto report = export_path(*volume, "/dir/compressed-lzfse-fork", temp.path(), true);
  ASSERT_TRUE(report) << report.error().message();
  const fs::path written = temp / "compressed-lzfse-fork";
  EXPECT_EQ(report->destination, written.string());
  EXPECT_EQ(report->files_exported, 1u);
  EXPECT_EQ(report->bytes_written, 7873u);
  ASSERT_TRUE(report->sha256);
  // The reported digest is compared with the bytes on disk, not with the volume, so it proves what
  // was written.
  EXPECT_EQ(*report->sha256, sha256_hex(file_text(written)));

  // A standalone link or FIFO is not an error: the call succeeds with one warning, and the
  // destination stays the folder that was given.
  const auto link = export_path(*volume, "/symlink-file", temp / "links", false);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->warnings, std::vector<std::string>{"Skipped standalone symlink: /symlink-file"});
  EXPECT_EQ(link->destination, (temp / "links").string());
  const auto fifo = export_path(*volume, "/dir/fifo", temp / "links", false);
  ASSERT_TRUE(fifo);
  EXPECT_EQ(fifo->warnings, std::vector<std::string>{"Skipped special device/socket entry: /dir/fifo"});
  // fs::is_empty throws if the folder is missing, so this also checks that the folder exists
  // afterwards and holds nothing.
  EXPECT_TRUE(fs::is_empty(temp / "links"));
}

TEST(Export, CancelledBeforeTheFirstEntry) {
  OPEN_VOLUME_OR_SKIP(volume);
  const testing::TempDir temp;
  // The flag is already set before the call, so both exports must stop before writing any entry.
  const CancelFlag cancel{true};
  const auto folder = export_path(*volume, "/", temp.path(), false, &cancel);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Operation cancelled by user");
  const auto file = export_path(*volume, "/dir/compressed-zlib-fork", temp.path(), false, &cancel);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "Operation cancelled by user");
  EXPECT_TRUE(temporaries_under(temp.path()).empty());
  // No partly written file may remain under the final name.
  EXPECT_FALSE(fs::exists(temp / "compressed-zlib-fork"));
}

TEST(SanitizeFilename, AcceptsOneOrdinaryComponentOnly) {
  // Any single component that is not "." or ".." is kept unchanged, including leading dots, spaces
  // and decomposed UTF-8.
  for (const std::string_view name : {"file", "report.part", "..hidden", "a b", "nfd_te\xcc\x81stfile", ".fseventsd"}) {
    const auto kept = sanitize_filename(name);
    ASSERT_TRUE(kept) << name;
    EXPECT_EQ(*kept, name);
  }
  // Each refused name is empty, a dot entry, holds either slash, or holds a NUL byte.
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("/"), std::string("a\\b"),
        std::string("..\\x"), std::string("nul\0byte", 8)}) {
    const auto refused = sanitize_filename(name);
    ASSERT_FALSE(refused) << name;
    // The refusal message ends with the name exactly as it was given.
    EXPECT_EQ(refused.error().message(), "Unsafe output path rejected (path traversal protection): " + name);
  }
}

// A destination prepared by `plant` (given the destination and a folder
// outside it); the export of `path` must fail with `error` or, when `error` is
// empty, succeed with a warning holding `warning`.
struct HostileCase {
  const char* name;
  std::string path;
  // Called once, after dest and outside exist and outside holds "keep", to put the obstacle in
  // place.
  std::function<void(const fs::path& dest, const fs::path& outside)> plant;
  // Expected full error message; empty means the export must succeed.
  std::string error;
  std::string warning;
};

TEST(Export, HostileDestinationsNeverReachOutside) {
  OPEN_VOLUME_OR_SKIP(volume);
  const std::string vol(kVolume);
  // An obstacle at the export's own target (the volume folder, or a single file's name) fails the
  // whole call; the same obstacle deeper down becomes a warning prefixed with the entry's name,
  // and the export goes on.
  const HostileCase cases[] = {
      {"volume folder is a link outside", "/",
       [&](const fs::path& d, const fs::path& o) { fs::create_directory_symlink(o, d / vol); },
       "I/O error: Host path 'Case Insensitive' holds a symbolic link, which is not followed", ""},
      {"subfolder is a link outside", "/",
       [&](const fs::path& d, const fs::path& o) {
         fs::create_directories(d / vol);
         fs::create_directory_symlink(o, d / vol / "dir");
       },
       "", "dir: I/O error: Host path 'dir' holds a symbolic link, which is not followed"},
      {"exported file's name is a link to a file outside", "/dir/file",
       [](const fs::path& d, const fs::path& o) { fs::create_symlink(o / "keep", d / "file"); },
       "I/O error: Host path 'file' is a symbolic link, which is never replaced or followed", ""},
      {"nested file's name is a dangling link outside", "/",
       [&](const fs::path& d, const fs::path& o) {
         fs::create_directories(d / vol);
         fs::create_symlink(o / "new", d / vol / "hardlink");
       },
       "", "hardlink: I/O error: Host path 'hardlink' is a symbolic link, which is never replaced or followed"},
      {"a file where a folder must go", "/",
       [&](const fs::path& d, const fs::path&) {
         fs::create_directories(d / vol);
         // A regular file where the "dir" folder must go gives ENOTDIR, error 20.
         std::ofstream(d / vol / "dir") << "in the way";
       },
       "", "dir: I/O error: Not a directory (os error 20)"},
      {"a folder where a file must go", "/",
       [&](const fs::path& d, const fs::path&) { fs::create_directories(d / vol / "empty"); }, "",
       "empty: I/O error: Host path 'empty' exists and is not a regular file"},
  };
  // Each case gets a fresh TempDir, so obstacles from one case cannot affect the next.
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir temp;
    const fs::path dest = temp / "dest";
    const fs::path outside = temp / "outside";
    fs::create_directories(dest);
    fs::create_directories(outside);
    std::ofstream(outside / "keep") << "keep";
    c.plant(dest, outside);
    const auto report = export_path(*volume, c.path, dest, false);
    if (c.error.empty()) {
      ASSERT_TRUE(report) << report.error().message();
      // The warning is searched for rather than compared, because the skipped symlinks add
      // warnings of their own.
      EXPECT_NE(std::find(report->warnings.begin(), report->warnings.end(), c.warning), report->warnings.end());
    } else {
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error().message(), c.error);
    }
    std::set<std::string> outside_names;
    for (const auto& entry : fs::directory_iterator(outside)) outside_names.insert(entry.path().filename().string());
    // Outside must still hold exactly "keep", with its text unchanged: nothing created, replaced
    // or written through a link.
    EXPECT_EQ(outside_names, std::set<std::string>{"keep"});
    EXPECT_EQ(file_text(outside / "keep"), "keep");
    EXPECT_TRUE(temporaries_under(dest).empty());
  }
}

// Several obstacles at once: each gives its own warning, stays as planted, and every file not
// behind one is still exported.
TEST(Export, EntriesInTheWayAreWarningsAndTheRestIsExported) {
  OPEN_VOLUME_OR_SKIP(volume);
  const testing::TempDir temp;
  const fs::path dest = temp / "dest";
  const fs::path root = dest / std::string(kVolume);
  const fs::path outside = temp / "outside";
  fs::create_directories(root / "dir");
  fs::create_directories(outside);
  std::ofstream(outside / "keep") << "keep";
  // Planted where a file goes: a link, a folder, a FIFO; where a folder goes:
  // a link to a folder outside, a file.
  fs::create_symlink(outside / "keep", root / "hardlink");
  fs::create_directory(root / "empty");
  // mkfifo returns 0 on success; the FIFO takes the place where the regular file /dir/file must
  // go.
  ASSERT_EQ(::mkfifo((root / "dir" / "file").c_str(), 0600), 0);
  // A link to a folder outside, standing where the volume's .fseventsd folder goes.
  fs::create_directory_symlink(outside, root / ".fseventsd");
  std::ofstream(root / "dir" / "xattr-dir") << "in the way";

  const auto report = export_path(*volume, "/", dest, false);
  ASSERT_TRUE(report) << report.error().message();
  for (const std::string_view warning :
       {"hardlink: I/O error: Host path 'hardlink' is a symbolic link, which is never replaced or followed",
        "empty: I/O error: Host path 'empty' exists and is not a regular file",
        "file: I/O error: Host path 'file' exists and is not a regular file",
        ".fseventsd: I/O error: Host path '.fseventsd' holds a symbolic link, which is not followed",
        "xattr-dir: I/O error: Not a directory (os error 20)"})
    EXPECT_NE(std::find(report->warnings.begin(), report->warnings.end(), warning), report->warnings.end()) << warning;

  const std::set<std::string> blocked = {"/hardlink", "/empty", "/dir/file"};
  std::vector<std::string> files;
  collect_files(*volume, "/", files);
  std::uint64_t expected = 0;
  for (const std::string& path : files) {
    if (blocked.contains(path) || path.starts_with("/.fseventsd/") || path.starts_with("/dir/xattr-dir/")) continue;
    ++expected;
    EXPECT_EQ(file_text(root / path.substr(1)), std::string(host::as_chars(*volume->read_file_all(path)))) << path;
  }
  EXPECT_EQ(report->files_exported, expected);
  // The obstacles are left exactly as planted: not replaced, removed or followed.
  EXPECT_TRUE(fs::is_symlink(root / "hardlink"));
  EXPECT_TRUE(fs::is_fifo(root / "dir" / "file"));
  EXPECT_EQ(file_text(root / "dir" / "xattr-dir"), "in the way");
  std::set<std::string> outside_names;
  for (const auto& entry : fs::directory_iterator(outside)) outside_names.insert(entry.path().filename().string());
  EXPECT_EQ(outside_names, std::set<std::string>{"keep"});
  EXPECT_EQ(file_text(outside / "keep"), "keep");
  EXPECT_TRUE(temporaries_under(dest).empty());
}

// A stale ".vandrel-" temporary is removed from each folder the export writes into, while other
// ".tmp" files are kept.
TEST(Export, TemporariesOfAKilledRunAreSweptWhenWritingThereAgain) {
  OPEN_VOLUME_OR_SKIP(volume);
  const testing::TempDir temp;
  const fs::path folder = temp / std::string(kVolume) / "dir";
  fs::create_directories(folder);
  // What a killed export leaves: unlocked temporaries in the folders it wrote.
  const std::string stale = ".vandrel-00000000deadbeef.tmp";
  std::ofstream(temp / stale) << "half";
  std::ofstream(folder / stale) << "half";
  std::ofstream(folder / "notes.tmp") << "user's";
  ASSERT_TRUE(export_path(*volume, "/dir/file", temp.path(), false));
  EXPECT_FALSE(fs::exists(temp / stale));
  ASSERT_TRUE(export_path(*volume, "/", temp.path(), false));
  EXPECT_TRUE(temporaries_under(temp.path()).empty());
  EXPECT_EQ(file_text(folder / "notes.tmp"), "user's");
}

TEST(Export, FullOrReadOnlyDestinationFailsCleanly) {
  OPEN_VOLUME_OR_SKIP(volume);
  // The second argument true gives the read-only mount; either mount failing to come up skips the
  // test.
  const auto full = testing::ScratchMount::create(16 << 10);
  const auto read_only = testing::ScratchMount::create(16 << 10, true);
  if (!full || !read_only) GTEST_SKIP() << "mounting a scratch tmpfs needs root";

  // Running out of space is a per-entry warning (ENOSPC, error 28), not a failure of the whole
  // export.
  const auto report = export_path(*volume, "/", full->path(), false);
  ASSERT_TRUE(report) << report.error().message();
  const auto no_space = std::find_if(report->warnings.begin(), report->warnings.end(), [](const std::string& w) {
    return w.ends_with(": I/O error: No space left on device (os error 28)");
  });
  EXPECT_NE(no_space, report->warnings.end());
  EXPECT_TRUE(temporaries_under(full->path()).empty());
  // Whatever carries an exported name holds the whole file.
  std::vector<std::string> files;
  collect_files(*volume, "/", files);
  std::uint64_t present = 0;
  for (const std::string& path : files) {
    const fs::path written = full->path() / std::string(kVolume) / path.substr(1);
    if (!fs::exists(written)) continue;
    ++present;
    EXPECT_EQ(file_text(written), std::string(host::as_chars(*volume->read_file_all(path)))) << path;
  }
  EXPECT_EQ(present, report->files_exported);

  const auto refused = export_path(*volume, "/dir/file", read_only->path(), false);
  ASSERT_FALSE(refused);
  // A read-only destination fails the call with EROFS, error 30.
  EXPECT_EQ(refused.error().message(), "I/O error: Read-only file system (os error 30)");
}

}  // namespace
}  // namespace vandrel::core
