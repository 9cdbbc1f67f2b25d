/*
 * Tests HostDir and AtomicFile. HostDir is a folder held by descriptor; reads, writes, listing,
 * walking and removal through it resolve only beneath it. AtomicFile writes a temporary in the
 * folder and renames it onto the target on commit. Each test builds a fresh Tree with symbolic
 * links pointing inside and outside the root. It then checks the error codes and that nothing
 * outside, and nothing already in place, changed. Tests that need mounts skip or return early when
 * they cannot mount.
 */
#include "vandrel/host/host_dir.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/scratch_mount.h"
#include "vandrel/testing/unprivileged.h"

namespace vandrel::host {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Binary mode keeps the bytes exact, so text_of comparisons are byte for byte.
void put_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns only the names directly in the folder, not recursive; directory_iterator never yields
// "." or "..".
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// root/ holds: file ("inside"), sub/file, fifo, and links: out_abs -> the
// outside folder, out_rel -> ../outside, in_dir -> sub, in_file -> file.
// outside/ holds secret ("secret").
struct Tree {
  TempDir temp;
  // root and outside are siblings, so "../outside" from inside root is an escape.
  fs::path root = temp / "root";
  fs::path outside = temp / "outside";
  Tree() {
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    put_text(root / "file", "inside");
    put_text(root / "sub" / "file", "sub file");
    put_text(outside / "secret", "secret");
    ::mkfifo((root / "fifo").c_str(), 0600);
    fs::create_directory_symlink(outside, root / "out_abs");
    fs::create_directory_symlink("../outside", root / "out_rel");
    fs::create_directory_symlink("sub", root / "in_dir");
    fs::create_symlink("file", root / "in_file");
  }
  // Any test that cannot anchor the root is marked failed here.
  [[nodiscard]] HostDir anchor() const {
    auto dir = HostDir::open(root);
    EXPECT_TRUE(dir) << dir.error().message;
    return std::move(*dir);
  }
};

TEST(HostDir, ResolvesOnlyBeneathItsAnchor) {
  const Tree tree;
  const HostDir root = tree.anchor();
  struct Case {
    std::string rel;
    Links links;
    int os_error;  // 0: the read succeeds
    std::string message;
  };
  // Links::kRefuse fails with ELOOP on any link along the path. Links::kFollowBeneath follows
  // links only while their targets stay beneath the anchor and gives EXDEV otherwise.
  // "sub/../sub/file" passes because its ".." never leaves the root.
  const Case cases[] = {
      {"file", Links::kRefuse, 0, "inside"},
      {"sub/../sub/file", Links::kRefuse, 0, "sub file"},
      {"in_dir/file", Links::kFollowBeneath, 0, "sub file"},
      {"in_file", Links::kFollowBeneath, 0, "inside"},
      {"../outside/secret", Links::kFollowBeneath, EXDEV, "Host path '../outside/secret' leads outside its folder"},
      {"out_abs/secret", Links::kFollowBeneath, EXDEV, "Host path 'out_abs/secret' leads outside its folder"},
      {"out_rel/secret", Links::kFollowBeneath, EXDEV, "Host path 'out_rel/secret' leads outside its folder"},
      {"out_abs/secret", Links::kRefuse, ELOOP,
       "Host path 'out_abs/secret' holds a symbolic link, which is not followed"},
      {"in_dir/file", Links::kRefuse, ELOOP, "Host path 'in_dir/file' holds a symbolic link, which is not followed"},
      {"in_file", Links::kRefuse, ELOOP, "Host path 'in_file' holds a symbolic link, which is not followed"},
      {"/etc/passwd", Links::kFollowBeneath, EINVAL, "Host path '/etc/passwd' is not relative to its folder"},
      {std::string("fi\0le", 5), Links::kRefuse, EINVAL, "Host path holds a NUL byte"},
      {"sub", Links::kRefuse, EINVAL, "Host path 'sub' is not a regular file"},
      {"fifo", Links::kRefuse, EINVAL, "Host path 'fifo' is not a regular file"},
      {"missing", Links::kRefuse, ENOENT, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    // The cap of 1024 bytes is far above every file here, so it never cuts the content.
    const auto bytes = root.read_file(c.rel, 1024, c.links);
    if (c.os_error == 0) {
      ASSERT_TRUE(bytes) << bytes.error().message;
      EXPECT_EQ(std::string(as_chars(*bytes)), c.message);
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().os_error, c.os_error);
      EXPECT_EQ(bytes.error().message, c.message);
    }
  }
}

TEST(HostDir, WritersNeverFollowALinkOrLeaveTheAnchor) {
  const Tree tree;
  const HostDir root = tree.anchor();
  struct Case {
    const char* name;
    std::function<HostResult<void>(const HostDir&)> write;
    int os_error;
  };
  // Drops the value carried by results such as a new HostDir or an open file, so every case shares
  // one HostResult<void> signature.
  const auto ok = [](auto result) -> HostResult<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const Bytes payload = as_bytes("planted");
  const Case cases[] = {
      {"make_dirs through a link", [&](const HostDir& d) { return ok(d.make_dirs("out_abs/new")); }, ELOOP},
      {"make_dirs onto a link", [&](const HostDir& d) { return ok(d.make_dirs("out_rel")); }, ELOOP},
      {"make_dirs over a file", [&](const HostDir& d) { return ok(d.make_dirs("file/x")); }, ENOTDIR},
      {"make_dirs climbing", [&](const HostDir& d) { return ok(d.make_dirs("sub/../../outside/x")); }, EINVAL},
      {"make_dir through a link", [&](const HostDir& d) { return d.make_dir("out_abs/new"); }, ELOOP},
      {"atomic write through a link",
       [&](const HostDir& d) { return d.write_file_atomic("out_abs/secret", payload, 0644); }, ELOOP},
      {"atomic write over a link to a folder",
       [&](const HostDir& d) { return d.write_file_atomic("out_abs", payload, 0644); }, ELOOP},
      {"atomic write over a link to a file",
       [&](const HostDir& d) { return d.write_file_atomic("in_file", payload, 0644); }, ELOOP},
      {"atomic write over a folder", [&](const HostDir& d) { return d.write_file_atomic("sub", payload, 0644); },
       EEXIST},
      {"create with O_CREAT onto a link",
       [&](const HostDir& d) { return ok(d.open_file("in_file", O_WRONLY | O_CREAT | O_TRUNC, 0644)); }, ELOOP},
      {"remove through a link", [&](const HostDir& d) { return d.remove_file("out_abs/secret"); }, ELOOP},
      {"remove_tree through a link", [&](const HostDir& d) { return d.remove_tree("out_rel/secret"); }, ELOOP},
      {"rename out through a link", [&](const HostDir& d) { return d.rename("file", "out_abs/file", Replace::kAny); },
       ELOOP},
      {"rename over an existing file without replacing",
       [&](const HostDir& d) { return d.rename("sub/file", "file", Replace::kNo); }, EEXIST},
      {"rename escaping", [&](const HostDir& d) { return d.rename("file", "../outside/file", Replace::kAny); }, EXDEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.write(root);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_error, c.os_error) << result.error().message;
  }
  // After every case has failed, nothing outside was created or changed, and the links and files
  // inside are as built.
  EXPECT_EQ(names_in(tree.outside), std::set<std::string>{"secret"});
  EXPECT_EQ(text_of(tree.outside / "secret"), "secret");
  EXPECT_EQ(text_of(tree.root / "file"), "inside");
  EXPECT_EQ(text_of(tree.root / "sub" / "file"), "sub file");
  EXPECT_TRUE(fs::is_symlink(tree.root / "in_file"));
  EXPECT_EQ(names_in(tree.root),
            (std::set<std::string>{"file", "sub", "fifo", "out_abs", "out_rel", "in_dir", "in_file"}));
}

TEST(HostDir, MakeDirsCreatesMissingParentsAndReusesFolders) {
  const Tree tree;
  const HostDir root = tree.anchor();
  // Missing parents a, b and c are created. The result is a HostDir for the leaf, usable for
  // further writes.
  const auto made = root.make_dirs("sub/a/b/c");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(fs::is_directory(tree.root / "sub/a/b/c"));
  EXPECT_EQ(made->path(), tree.root / "sub/a/b/c");
  ASSERT_TRUE(made->write_file_atomic("leaf", as_bytes("x"), 0600));
  EXPECT_EQ(text_of(tree.root / "sub/a/b/c/leaf"), "x");
  // A second call on existing folders succeeds and keeps what is in them.
  const auto again = root.make_dirs("sub/a/b/c");
  ASSERT_TRUE(again);
  EXPECT_TRUE(fs::exists(tree.root / "sub/a/b/c/leaf"));
}

TEST(AtomicFile, WritesWholeFileReplacesAndLeavesNoTemporary) {
  const Tree tree;
  const HostDir root = tree.anchor();
  // Names a temporary might have been given if it were derived from the
  // target: they must survive as they are.
  put_text(tree.root / "report.part", "other");
  put_text(tree.root / "report", "old");
  // A 3 MiB payload.
  std::string big(3 << 20, 'z');
  ASSERT_TRUE(root.write_file_atomic("report", as_bytes(big), 0640));
  EXPECT_EQ(text_of(tree.root / "report"), big);
  EXPECT_EQ(text_of(tree.root / "report.part"), "other");
  // The mode given to write_file_atomic appears on the committed file.
  EXPECT_EQ(fs::status(tree.root / "report").permissions(), fs::perms(0640));
  // Replace::kRegularFile lets the commit replace an existing regular file.
  ASSERT_TRUE(root.write_file_atomic("report.part", as_bytes("new part"), 0600, Replace::kRegularFile));
  EXPECT_EQ(text_of(tree.root / "report.part"), "new part");
  const auto refused = root.write_file_atomic("report", as_bytes("x"), 0600, Replace::kNo);
  ASSERT_FALSE(refused);
  // Replace::kNo on an existing target fails with the EEXIST text.
  EXPECT_EQ(refused.error().message, "File exists (os error 17)");
  // No temporaries remain, and the names a temporary might have taken are untouched.
  EXPECT_EQ(names_in(tree.root), (std::set<std::string>{"file", "sub", "fifo", "out_abs", "out_rel", "in_dir",
                                                        "in_file", "report", "report.part"}));
}

TEST(AtomicFile, NamedTemporaryIsExclusiveAndNeverWritesThroughAPlantedEntry) {
  const Tree tree;
  const HostDir root = tree.anchor();
  {
    // A free name after the target is used as it stands, 0600.
    AtomicFile file = *root.create_atomic("a.txt", ".part");
    EXPECT_EQ(file.temp_name(), "a.txt.part");
    // lstat reads the entry itself, so a planted link could not pass as the temporary. The
    // temporary is 0600 while being written.
    struct stat status{};
    ASSERT_EQ(::lstat((tree.root / "a.txt.part").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_TRUE(file.write(as_bytes("fresh")));
    ASSERT_TRUE(file.commit(0644));
  }
  EXPECT_EQ(text_of(tree.root / "a.txt"), "fresh");
  // symlink_status checks that the temporary's name is gone after the commit without following
  // anything.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.root / "a.txt.part")));

  // Planted at the temporary's name: a link to an outside file, a FIFO, a
  // file. Each is left alone and a random name ending in the suffix is used.
  fs::create_symlink(tree.outside / "secret", tree.root / "b.txt.part");
  ::mkfifo((tree.root / "c.txt.part").c_str(), 0600);
  put_text(tree.root / "d.txt.part", "someone's");
  for (const std::string name : {"b.txt", "c.txt", "d.txt"}) {
    AtomicFile file = *root.create_atomic(name, ".part");
    // When the name after the target is taken, the fallback is ".vandrel-" plus a random part plus
    // the suffix.
    EXPECT_TRUE(file.temp_name().starts_with(".vandrel-") && file.temp_name().ends_with(".part")) << file.temp_name();
    ASSERT_TRUE(file.write(as_bytes("new " + name)));
    ASSERT_TRUE(file.commit(0644));
    EXPECT_EQ(text_of(tree.root / name), "new " + name);
  }
  // The link, FIFO and file that were planted all survive, and the file outside was never written.
  EXPECT_EQ(text_of(tree.outside / "secret"), "secret");
  EXPECT_TRUE(fs::is_symlink(tree.root / "b.txt.part"));
  EXPECT_EQ(text_of(tree.root / "d.txt.part"), "someone's");

  // A target name too long for the suffix still gets a temporary.
  const std::string longest(255, 'n');
  AtomicFile file = *root.create_atomic(longest, ".part");
  EXPECT_TRUE(file.temp_name().starts_with(".vandrel-"));
  // discard removes the temporary, so nothing is left behind.
  file.discard();
}

TEST(AtomicFile, AppendsFromAFileOrAPipeAndCommitsAfterOneFlushOfTheFileSystem) {
  const Tree tree;
  const HostDir root = tree.anchor();
  const std::string big(5 << 20, 'q');
  put_text(tree.root / "source", big);
  AtomicFile copy = *root.create_atomic("copy", ".part");
  ASSERT_TRUE(copy.write(as_bytes("head:")));
  const HostFile source = *root.open_read("source");
  // append_from returns the bytes it copied, 5 MiB here, while size() also counts the 5-byte head
  // written earlier.
  EXPECT_EQ(*copy.append_from(source.fd.get()), big.size());
  EXPECT_EQ(copy.size(), 5 + big.size());
  // What was written reads back through the temporary's own descriptor.
  char first[5];
  // Reads at offset 0 through the temporary's own descriptor.
  ASSERT_EQ(::pread(copy.fd(), first, 5, 0), 5);
  EXPECT_EQ(std::string(first, 5), "head:");
  ASSERT_TRUE(copy.sync_file_system());
  // The commit asks for Replace::kNo, an immediate folder sync and FileSync::kFlushed, after the
  // explicit sync_file_system call above.
  ASSERT_TRUE(copy.commit(0600, Replace::kNo, FolderSync::kNow, FileSync::kFlushed));
  EXPECT_EQ(text_of(tree.root / "copy"), "head:" + big);

  // A pipe cannot be copied inside the kernel: the buffer takes over.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The write end is closed after 5 bytes, so append_from reaches end of data on the pipe.
  ASSERT_EQ(::write(fds[1], "piped", 5), 5);
  ::close(fds[1]);
  AtomicFile piped = *root.create_atomic("piped");
  EXPECT_EQ(*piped.append_from(fds[0]), 5u);
  ::close(fds[0]);
  ASSERT_TRUE(piped.commit(0600));
  EXPECT_EQ(text_of(tree.root / "piped"), "piped");
}

TEST(HostDir, MakeSymlinkNeverReplacesAndLiesWithinClimbsByDescriptor) {
  const Tree tree;
  const HostDir root = tree.anchor();
  // The target text is stored as given, even though it points outside the root.
  ASSERT_TRUE(root.make_symlink("sub/to_secret", "../../outside/secret"));
  EXPECT_EQ(fs::read_symlink(tree.root / "sub" / "to_secret"), "../../outside/secret");
  // An existing name is never replaced; the call fails with EEXIST and the file keeps its text.
  const auto taken = root.make_symlink("file", "elsewhere");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().os_error, EEXIST);
  EXPECT_EQ(text_of(tree.root / "file"), "inside");
  // The in_dir link on the path is refused.
  EXPECT_FALSE(root.make_symlink("in_dir/new", "x"));  // no link on the way
  // A NUL byte inside the link target is refused.
  EXPECT_FALSE(root.make_symlink("nul", std::string_view("a\0b", 3)));

  struct stat root_status{};
  ASSERT_EQ(::stat(tree.root.c_str(), &root_status), 0);
  struct stat sub_status{};
  ASSERT_EQ(::stat((tree.root / "sub").c_str(), &sub_status), 0);
  fs::create_directories(tree.root / "sub" / "deep" / "er");
  const HostDir deeper = *root.open_dir("sub/deep/er");
  // lies_within compares a device and inode pair with the folder itself and its ancestors, so both
  // root and sub match for sub/deep/er.
  EXPECT_TRUE(*deeper.lies_within(root_status.st_dev, root_status.st_ino));
  EXPECT_TRUE(*deeper.lies_within(sub_status.st_dev, sub_status.st_ino));
  EXPECT_TRUE(*root.lies_within(root_status.st_dev, root_status.st_ino));
  // root is not inside sub.
  EXPECT_FALSE(*root.lies_within(sub_status.st_dev, sub_status.st_ino));
  // Reached through a link, a folder is still where it really is.
  const HostDir through_link = *HostDir::open(tree.root / "in_dir");
  EXPECT_TRUE(*through_link.lies_within(sub_status.st_dev, sub_status.st_ino));
  const HostDir outside = *HostDir::open(tree.root / "out_abs");
  // out_abs leads to the outside folder, which is not within root.
  EXPECT_FALSE(*outside.lies_within(root_status.st_dev, root_status.st_ino));
}

TEST(AtomicFile, UncommittedFileLeavesTargetUntouched) {
  const Tree tree;
  const HostDir root = tree.anchor();
  std::string temp_name;
  {
    auto file = root.create_atomic("file");
    ASSERT_TRUE(file) << file.error().message;
    temp_name = file->temp_name();
    // With no suffix given, the temporary ends in ".tmp", and it is created 0600.
    EXPECT_TRUE(temp_name.starts_with(".vandrel-") && temp_name.ends_with(".tmp")) << temp_name;
    EXPECT_EQ(fs::status(tree.root / temp_name).permissions(), fs::perms(0600));
    ASSERT_TRUE(file->write(as_bytes("half")));
  }
  // Leaving the scope without commit removes the temporary and leaves the target as it was.
  EXPECT_FALSE(fs::exists(tree.root / temp_name));
  EXPECT_EQ(text_of(tree.root / "file"), "inside");

  // A temporary whose name was taken over by something else is not removed.
  auto file = root.create_atomic("file");
  ASSERT_TRUE(file);
  // The temporary is unlinked and a new file of the same name put in its place. discard must leave
  // that file, since it is not the one it created.
  ASSERT_EQ(::unlink((tree.root / file->temp_name()).c_str()), 0);
  put_text(tree.root / file->temp_name(), "not ours");
  const std::string name = file->temp_name();
  file->discard();
  EXPECT_EQ(text_of(tree.root / name), "not ours");
}

TEST(AtomicFile, SweepRemovesOnlyUnlockedTemporariesOfOurOwnNaming) {
  const Tree tree;
  const HostDir root = tree.anchor();
  auto live = root.create_atomic("file");
  ASSERT_TRUE(live) << live.error().message;
  ASSERT_TRUE(live->write(as_bytes("live")));
  // Left by a writer that died: an unlocked regular file of our naming.
  const std::string stale = ".vandrel-0123456789abcdef.tmp";
  // 16 lowercase hex digits between ".vandrel-" and ".tmp", in a regular file that no live writer
  // holds.
  put_text(tree.root / stale, "stale");
  // Named like ours but not a regular file, or not named exactly like ours.
  fs::create_symlink(tree.outside / "secret", tree.root / ".vandrel-fedcba9876543210.tmp");
  ASSERT_EQ(::mkfifo((tree.root / ".vandrel-1111111111111111.tmp").c_str(), 0600), 0);
  fs::create_directory(tree.root / ".vandrel-2222222222222222.tmp");
  // Uppercase hex, too few digits, another suffix, a leading prefix and an extra trailing part
  // each fail to match the exact naming, so each file is kept.
  const std::vector<std::string> kept_files = {".vandrel-ABCDEF0123456789.tmp", ".vandrel-0123.tmp",
                                               ".vandrel-3333333333333333.part", "x.vandrel-4444444444444444.tmp",
                                               ".vandrel-5555555555555555.tmp.keep"};
  for (const std::string& name : kept_files) put_text(tree.root / name, "user's");
  const std::set<std::string> before = names_in(tree.root);

  const auto removed = root.sweep_stale_temporaries();
  ASSERT_TRUE(removed) << removed.error().message;
  // Exactly one file is removed, the stale one. The live writer's temporary, still open, is kept,
  // and the link, FIFO and folder are kept too.
  EXPECT_EQ(*removed, 1u);
  std::set<std::string> expected = before;
  expected.erase(stale);
  EXPECT_EQ(names_in(tree.root), expected);
  EXPECT_EQ(text_of(tree.outside / "secret"), "secret");
  for (const std::string& name : kept_files) EXPECT_EQ(text_of(tree.root / name), "user's") << name;

  // The live writer's temporary was left alone and still commits.
  ASSERT_TRUE(live->commit(0644));
  EXPECT_EQ(text_of(tree.root / "file"), "live");
}

TEST(AtomicFile, SkippedRangesAreHoles) {
  const Tree tree;
  const HostDir root = tree.anchor();
  auto file = root.create_atomic("sparse");
  ASSERT_TRUE(file);
  // A 1 GiB hole on each skip.
  constexpr std::uint64_t kHole = std::uint64_t{1} << 30;
  ASSERT_TRUE(file->write(as_bytes("head")));
  ASSERT_TRUE(file->skip(kHole));
  ASSERT_TRUE(file->write(as_bytes("tail")));
  ASSERT_TRUE(file->skip(kHole));
  // The trailing skip counts toward the size, so 4 + 1 GiB + 4 + 1 GiB = 8 + 2 GiB.
  EXPECT_EQ(file->size(), 8 + 2 * kHole);
  ASSERT_TRUE(file->commit(0644));
  struct stat status{};
  ASSERT_EQ(::stat((tree.root / "sparse").c_str(), &status), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), 8 + 2 * kHole);
  // st_blocks counts 512-byte units, and under 1 MiB allocated shows that the skipped ranges took
  // no space.
  EXPECT_LT(static_cast<std::uint64_t>(status.st_blocks) * 512, std::uint64_t{1} << 20);
  std::ifstream in(tree.root / "sparse", std::ios::binary);
  std::string middle(4, '?');
  // "tail" starts right after the 4-byte head and the first hole.
  in.seekg(static_cast<std::streamoff>(4 + kHole));
  in.read(middle.data(), 4);
  EXPECT_EQ(middle, "tail");
  // Half-way into the first hole reads back zeros.
  in.seekg(static_cast<std::streamoff>(kHole / 2));
  in.read(middle.data(), 4);
  EXPECT_EQ(middle, std::string(4, '\0'));
}

TEST(AtomicFile, FullAndReadOnlyFileSystemsFailCleanly) {
  // A 256 KiB tmpfs; the second mount is read-only.
  const auto full = testing::ScratchMount::create(256 << 10);
  const auto read_only = testing::ScratchMount::create(256 << 10, true);
  if (!full || !read_only) GTEST_SKIP() << "mounting a scratch tmpfs needs root";
  {
    const auto dir = HostDir::open(full->path());
    ASSERT_TRUE(dir);
    auto file = dir->create_atomic("big");
    ASSERT_TRUE(file);
    const std::string chunk(64 << 10, 'x');
    HostResult<void> wrote;
    // 16 writes of 64 KiB make 1 MiB, four times the mount's size, so a write must fail. The loop
    // stops at the first failure.
    for (int i = 0; i < 16 && wrote; ++i) wrote = file->write(as_bytes(chunk));
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().message, "No space left on device (os error 28)");
    file->discard();
    // After discard the full mount holds nothing, not even the temporary.
    EXPECT_TRUE(fs::is_empty(full->path()));
  }
  const auto dir = HostDir::open(read_only->path());
  ASSERT_TRUE(dir);
  const auto made = dir->write_file_atomic("x", as_bytes("x"), 0644);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "Read-only file system (os error 30)");
}

TEST(HostDir, StatListAndReadLinkDescribeEntriesThemselves) {
  const Tree tree;
  const HostDir root = tree.anchor();
  // By default stat describes the link itself, not its target.
  const auto link = root.stat("in_dir");
  ASSERT_TRUE(link);
  EXPECT_TRUE(S_ISLNK(link->st_mode));
  // With Links::kFollowBeneath the link to sub is followed and reports a folder.
  const auto followed = root.stat("in_dir", Links::kFollowBeneath);
  ASSERT_TRUE(followed);
  EXPECT_TRUE(S_ISDIR(followed->st_mode));
  EXPECT_EQ(root.stat("out_abs/secret", Links::kFollowBeneath).error().os_error, EXDEV);
  // read_link returns the stored target text, not a resolved path.
  const auto target = root.read_link("out_rel");
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, "../outside");

  // An empty path lists the anchor itself. Links are listed as kSymlink and the FIFO as kOther.
  const auto entries = root.list("");
  ASSERT_TRUE(entries);
  std::map<std::string, EntryKind> kinds;
  for (const auto& entry : *entries) kinds[entry.name] = entry.kind;
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"file", EntryKind::kFile},
                                                     {"sub", EntryKind::kDirectory},
                                                     {"fifo", EntryKind::kOther},
                                                     {"out_abs", EntryKind::kSymlink},
                                                     {"out_rel", EntryKind::kSymlink},
                                                     {"in_dir", EntryKind::kSymlink},
                                                     {"in_file", EntryKind::kSymlink}}));
  // A cap of 3 against seven entries fails, and the message names the folder and the cap.
  const auto capped = root.list("", Links::kRefuse, 3);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message, "Host folder '' holds more than 3 entries");
  // Listing through a link fails with ELOOP under the default Links value.
  EXPECT_EQ(root.list("out_abs").error().os_error, ELOOP);
}

TEST(HostDir, WalkVisitsTheTreeWithinItsLimitsAndNeverEntersLinks) {
  const Tree tree;
  fs::create_directories(tree.root / "sub/d1/d2/d3");
  put_text(tree.root / "sub/d1/d2/d3/deep", "deep");
  const HostDir root = tree.anchor();
  std::set<std::string> seen;
  const auto collect = [&](const WalkEntry& entry) -> HostResult<WalkStep> {
    seen.insert(entry.path);
    return WalkStep::kContinue;
  };
  // With max_depth 2, sub/d1/d2 is reported but not entered, so "deep" is never seen. Links such
  // as in_dir are reported but never entered, so in_dir/file is absent.
  ASSERT_TRUE(root.walk("", WalkLimits{.max_depth = 2, .max_entries = 100}, collect));
  EXPECT_EQ(seen, (std::set<std::string>{"file", "sub", "fifo", "out_abs", "out_rel", "in_dir", "in_file", "sub/file",
                                         "sub/d1", "sub/d1/d2"}));
  // At least ten entries exist, so a cap of 9 fails with E2BIG.
  const auto too_many = root.walk("", WalkLimits{.max_depth = 64, .max_entries = 9}, collect);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().os_error, E2BIG);
  int visited = 0;
  // kStop on the first entry ends the walk with success after one visit.
  ASSERT_TRUE(root.walk("sub", {}, [&](const WalkEntry&) -> HostResult<WalkStep> {
    ++visited;
    return WalkStep::kStop;
  }));
  EXPECT_EQ(visited, 1);
}

TEST(HostDir, WalkCanPassOverUnreadableFoldersAndEnterOtherFileSystems) {
  const Tree tree;
  fs::create_directories(tree.root / "sub/locked/inner");
  put_text(tree.root / "sub/locked/inner/x", "x");
  // A folder that cannot be read ends a plain walk and is passed over by one
  // that skips what it cannot read; the rest is still visited.
  const auto seen = testing::run_unprivileged(tree.temp.path(), [&] {
    if (::chmod((tree.root / "sub/locked").c_str(), 0) != 0) return std::string("chmod failed");
    const HostDir root = tree.anchor();
    std::string text;
    const auto collect = [&](const WalkEntry& entry) -> HostResult<WalkStep> {
      if (entry.path.starts_with("sub")) text += entry.path + ";";
      return WalkStep::kContinue;
    };
    const auto strict = root.walk("", {}, collect);
    const std::string strict_text = strict ? std::string("strict walk passed") : strict.error().message;
    text.clear();
    if (!root.walk("", WalkLimits{.skip_unreadable = true}, collect)) return std::string("lenient walk failed");
    return strict_text + "|" + text;
  });
  ASSERT_TRUE(seen) << seen.error();
  const std::size_t bar = seen->find('|');
  ASSERT_NE(bar, std::string::npos) << *seen;
  // The strict walk ends with EACCES on the locked folder.
  EXPECT_EQ(seen->substr(0, bar), "Permission denied (os error 13)");
  std::set<std::string> paths;
  for (std::size_t start = bar + 1, end; (end = seen->find(';', start)) != std::string::npos; start = end + 1)
    paths.insert(seen->substr(start, end - start));
  // The lenient walk reports sub/locked itself but nothing beneath it, and still visits its
  // sibling sub/file.
  EXPECT_EQ(paths, (std::set<std::string>{"sub", "sub/file", "sub/locked"}));

  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system inside the tree needs root";
  fs::create_directories(tree.root / "mnt");
  // A 1 MiB tmpfs mounted at root/mnt so the walk meets another file system.
  ASSERT_EQ(::mount("tmpfs", (tree.root / "mnt").c_str(), "tmpfs", 0, "size=1m"), 0);
  put_text(tree.root / "mnt" / "on-tmpfs", "t");
  const HostDir root = tree.anchor();
  for (const bool cross : {false, true}) {
    bool met = false;
    ASSERT_TRUE(
        root.walk("", WalkLimits{.cross_file_systems = cross}, [&](const WalkEntry& entry) -> HostResult<WalkStep> {
          met = met || entry.path == "mnt/on-tmpfs";
          return WalkStep::kContinue;
        }));
    // The file on the tmpfs is seen only when cross_file_systems is true.
    EXPECT_EQ(met, cross);
  }
  ::umount2((tree.root / "mnt").c_str(), MNT_DETACH);
}

TEST(HostDir, RemoveTreeRemovesByDescriptorWithoutFollowingLinks) {
  const Tree tree;
  fs::create_directories(tree.root / "doomed/a/b");
  put_text(tree.root / "doomed/a/b/f", "f");
  fs::create_directory_symlink(tree.outside, tree.root / "doomed/a/link_out");
  fs::create_symlink(tree.outside / "secret", tree.root / "doomed/secret_link");
  const HostDir root = tree.anchor();
  fs::create_directories(tree.root / "deep/1/2/3");
  // With max_depth 1, the tree deep/1/2/3 is refused, and the message names deep/1/2.
  const auto too_deep = root.remove_tree("deep", WalkLimits{.max_depth = 1, .max_entries = 100});
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message, "Host folder 'deep/1/2' lies deeper than 1 levels");
  // The links inside doomed are removed, not followed, so the outside secret survives.
  ASSERT_TRUE(root.remove_tree("doomed"));
  EXPECT_FALSE(fs::exists(tree.root / "doomed"));
  // On a link, remove_tree removes the link alone, and sub/file remains.
  ASSERT_TRUE(root.remove_tree("in_dir"));  // the link goes, its target stays
  EXPECT_TRUE(fs::exists(tree.root / "sub/file"));
  EXPECT_EQ(names_in(tree.outside), std::set<std::string>{"secret"});

  const auto mounted = testing::ScratchMount::create(64 << 10);
  // Without a scratch mount the bind-mount check is left out.
  if (!mounted) return;
  // A file system mounted inside a tree is refused, not emptied.
  fs::create_directories(tree.root / "host/mnt");
  // Bind-mounts the scratch file system inside the tree, so remove_tree meets a different file
  // system under host.
  const auto bind =
      testing::run_command({"mount", "--bind", mounted->path().string(), (tree.root / "host/mnt").string()});
  ASSERT_EQ(bind.exit_code, 0);
  put_text(mounted->path() / "kept", "kept");
  const auto crossing = root.remove_tree("host");
  ::umount2((tree.root / "host/mnt").c_str(), MNT_DETACH);
  ASSERT_FALSE(crossing);
  // The crossing is refused with EXDEV, and the mounted file system's contents stay.
  EXPECT_EQ(crossing.error().os_error, EXDEV);
  EXPECT_EQ(text_of(mounted->path() / "kept"), "kept");
}

TEST(HostDir, ApplyUmaskLeavesTheMaskInPlace) {
  const mode_t old_mask = ::umask(027);
  // With umask 027: 0666 & ~027 = 0640, and 0777 & ~027 = 0750.
  EXPECT_EQ(apply_umask(0666), mode_t{0640});
  EXPECT_EQ(apply_umask(0777), mode_t{0750});
  // Reading the umask back shows it is still 027, so apply_umask restored the mask after reading
  // it.
  EXPECT_EQ(::umask(old_mask), mode_t{027});
}

TEST(HostDir, PrivateDirsAreFreshAndOwnerOnly) {
  const Tree tree;
  const HostDir root = tree.anchor();
  const auto first = root.make_private_dir("stage-");
  const auto second = root.make_private_dir("stage-");
  ASSERT_TRUE(first && second);
  // Two calls with the same prefix give different names, each starting with the prefix. The first
  // is owner-only, 0700.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->starts_with("stage-"));
  EXPECT_EQ(fs::status(tree.root / *first).permissions(), fs::perms(0700));
}

}  // namespace
}  // namespace vandrel::host
