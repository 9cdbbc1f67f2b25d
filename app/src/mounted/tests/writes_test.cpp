/*
 * Exercises the mounted session's writes, each test on a fresh Volume: a Vol folder beside an
 * outside folder holding only "secret" and an empty "folder". A test lays out the volume, opens
 * the session, calls create_dir, rename_entry, delete_entry, write_text_file, transfer_entries,
 * import_host_paths or export_path, then compares error text through failure_of and host state
 * through read_text and tree_of. Several tests end by checking the outside tree still has exactly
 * its two entries. The cross-file-system move needs root to mount a tmpfs and is skipped without
 * it.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "tree_builder.h"
#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/testing/failure.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/unprivileged.h"

namespace vandrel::app {
namespace {

namespace fs = std::filesystem;
using testing::make_file;
using testing::open_mounted;
using testing::make_link;
using testing::read_text;
using testing::tree_of;
using vandrel::testing::failure_of;
using vandrel::testing::TempDir;

using Tree = std::map<std::string, std::string>;

// A volume folder beside an outside folder that no write may change.
struct Volume {
  // Declared first, so it exists before root and outside are built from its path in declaration
  // order.
  TempDir temp;
  fs::path root = temp / "Vol";
  fs::path outside = temp / "outside";
  std::shared_ptr<const MountedApfsSession> session;
  // Only outside gets content here; each test fills root before calling open().
  Volume() {
    make_file(outside / "secret", "secret");
    fs::create_directories(outside / "folder");
    fs::create_directories(root);
  }
  // Opened after the layout so the session sees the finished tree; the reference stays valid as
  // long as this Volume holds session.
  const MountedApfsSession& open() {
    session = open_mounted(root);
    return *session;
  }
};

// The umask can only be read by setting it, so this sets 0 and restores the old mask at once. With
// 022, a file made with 0666 ends up 0644.
mode_t umask_now() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(MountedWrites, CreateDeleteAndRenameActOnTheNamedEntryOnly) {
  Volume v;
  make_file(v.root / "Docs" / "a.txt", "a");
  make_link(v.root / "link", (v.outside / "secret").string());
  make_file(v.root / " spaced ", "blanks are part of the name");
  make_file(v.root / "spaced", "plain");
  make_file(v.root / "back\\slash", "one name");
  make_file(v.root / "back" / "slash", "two names");
  const auto& s = v.open();

  // create_dir
  EXPECT_EQ(s.create_dir(0, "/Docs", " New ").value_or(""), "/Docs/ New ");
  // Blanks around a name are kept: " New " is created and returned as given.
  EXPECT_TRUE(fs::is_directory(v.root / "Docs" / " New "));
  // An existing name is refused even when it is a link; a missing parent gives the OS error text.
  EXPECT_EQ(failure_of(s.create_dir(0, "/Docs", " New ")), "' New ' zaten mevcut.");
  EXPECT_EQ(failure_of(s.create_dir(0, "/", "link")), "'link' zaten mevcut.");
  EXPECT_EQ(failure_of(s.create_dir(0, "/nope", "x")), "Klasör oluşturulamadı: No such file or directory (os error 2)");
  // A name holding "/" or trimming to ".." is refused, and index 1 names no volume of this
  // single-folder session.
  EXPECT_EQ(failure_of(s.create_dir(0, "/", "a/b")), "Geçersiz dosya/klasör adı: 'a/b'");
  EXPECT_EQ(failure_of(s.create_dir(0, "/", " .. ")), "Geçersiz dosya/klasör adı: ' .. '");
  EXPECT_EQ(failure_of(s.create_dir(1, "/", "x")), "Volume index 1 not found");

  // rename_entry
  EXPECT_EQ(s.rename_entry(0, "/Docs/a.txt", "b.txt").value_or(""), "/Docs/b.txt");
  EXPECT_EQ(read_text(v.root / "Docs" / "b.txt"), "a");
  // Renaming onto its own name or an existing sibling fails; "/" and "/.." both resolve to the
  // root.
  EXPECT_EQ(failure_of(s.rename_entry(0, "/Docs/b.txt", "b.txt")), "'b.txt' adında bir öğe zaten var.");
  EXPECT_EQ(failure_of(s.rename_entry(0, "/Docs/b.txt", " New ")), "' New ' adında bir öğe zaten var.");
  EXPECT_EQ(failure_of(s.rename_entry(0, "/", "x")), "Birim kökü yeniden adlandırılamaz.");
  EXPECT_EQ(failure_of(s.rename_entry(0, "/..", "x")), "Birim kökü yeniden adlandırılamaz.");
  // Only the link is renamed; the outside file it points to keeps its text.
  EXPECT_EQ(s.rename_entry(0, "/link", "link2").value_or(""), "/link2");  // the link itself
  EXPECT_EQ(read_text(v.outside / "secret"), "secret");

  // Destructive operations never act on an entry the path only names once
  // blanks are trimmed or "\" is read as "/".
  EXPECT_EQ(failure_of(s.delete_entry(0, "spaced ")), "Yol listelendiği biçimde verilmeli: 'spaced '");
  EXPECT_EQ(failure_of(s.rename_entry(0, "back\\slash2", "x")), "Yol listelendiği biçimde verilmeli: 'back\\slash2'");
  EXPECT_EQ(failure_of(s.transfer_entries(0, {" spaced  "}, "/Docs", "move")),
            "Yol listelendiği biçimde verilmeli: ' spaced  '");
  // Given exactly as listed, the blank-edged name and the backslash name are deleted, while
  // "spaced" and back/slash keep their content.
  ASSERT_TRUE(s.delete_entry(0, "/ spaced "));
  ASSERT_TRUE(s.delete_entry(0, "/back\\slash"));
  EXPECT_EQ(read_text(v.root / "spaced"), "plain");
  EXPECT_EQ(read_text(v.root / "back" / "slash"), "two names");

  // delete_entry
  for (const std::string root : {"/", "", "/.", "/Docs/..", " / "})
    EXPECT_EQ(failure_of(s.delete_entry(0, root)), "Güvenlik kalkanı: Birim kökü silinemez.") << root;
  // Deleting a link removes the link itself: symlink_status finds nothing and secret is unchanged.
  ASSERT_TRUE(s.delete_entry(0, "/link2"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(v.root / "link2")));
  EXPECT_EQ(read_text(v.outside / "secret"), "secret");
  // A folder goes with its contents; a second delete fails with the ENOENT text.
  ASSERT_TRUE(s.delete_entry(0, "/Docs"));
  EXPECT_FALSE(fs::exists(v.root / "Docs"));
  EXPECT_EQ(failure_of(s.delete_entry(0, "/Docs")), "No such file or directory (os error 2)");
  EXPECT_EQ(tree_of(v.outside), (Tree{{"folder", "dir"}, {"secret", "file secret"}}));
}

TEST(MountedWrites, TextSaveKeepsPermissionsAndNeverWritesThroughALink) {
  Volume v;
  make_file(v.root / "notes.txt", "old");
  fs::permissions(v.root / "notes.txt", fs::perms(0640));
  make_link(v.root / "notes.txt.kelvopart", (v.outside / "secret").string());
  make_link(v.root / "to-secret", (v.outside / "secret").string());
  const auto& s = v.open();

  // The result is the bytes written, 11 for "new content", and the file keeps 0640.
  EXPECT_EQ(s.write_text_file(0, "/notes.txt", "new content").value_or(0), 11u);
  EXPECT_EQ(read_text(v.root / "notes.txt"), "new content");
  EXPECT_EQ(fs::status(v.root / "notes.txt").permissions(), fs::perms(0640));
  // The link planted at notes.txt.kelvopart is still a link, so the save neither followed nor
  // replaced it.
  EXPECT_TRUE(fs::is_symlink(v.root / "notes.txt.kelvopart"));

  // A new file, even with empty text, gets 0666 less the process umask.
  EXPECT_EQ(s.write_text_file(0, "/fresh.txt", "").value_or(1), 0u);
  EXPECT_EQ(fs::status(v.root / "fresh.txt").permissions(), fs::perms(0666 & ~umask_now()));
  EXPECT_EQ(failure_of(s.write_text_file(0, "/", "x")), "Kök dizin dosya olarak yazılamaz.");
  EXPECT_EQ(failure_of(s.write_text_file(0, "/missing/a.txt", "x")),
            "Dosya yazılamadı: No such file or directory (os error 2)");
  // Saving over a link fails with the atomic-save prefix, leaving the link and its target as they
  // were.
  EXPECT_TRUE(failure_of(s.write_text_file(0, "/to-secret", "x")).starts_with("Atomik kayıt başarısız: "));
  EXPECT_TRUE(fs::is_symlink(v.root / "to-secret"));
  EXPECT_EQ(tree_of(v.outside), (Tree{{"folder", "dir"}, {"secret", "file secret"}}));
  // No temporary is left behind by a save, failed or not.
  EXPECT_EQ(std::distance(fs::directory_iterator(v.root), fs::directory_iterator()), 4);
}

TEST(MountedWrites, TransfersNameCopiesAndRefuseToGoIntoThemselves) {
  Volume v;
  make_file(v.root / "Docs" / "a.txt", "a");
  make_file(v.root / "Docs" / ".env", "env");
  make_file(v.root / "Docs" / "sub" / "b.txt", "b");
  make_link(v.root / "Docs" / "sub" / "up", "..");
  make_link(v.root / "Docs" / "rel", "a.txt");
  fs::create_directories(v.root / "Other");
  make_link(v.root / "into-sub", "Docs/sub");
  const auto& s = v.open();

  // Copies into the source's folder get free names: "a copy.txt", then "a copy 2.txt", while the
  // leading-dot ".env" gets " copy" at its end; last_path is the final copy.
  auto copied = s.transfer_entries(0, {"/Docs/a.txt", "/Docs/a.txt", "/Docs/.env"}, "/Docs", "copy");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copied->count, 3u);
  EXPECT_EQ(copied->last_path, "/Docs/.env copy");
  EXPECT_EQ(read_text(v.root / "Docs" / "a copy.txt"), "a");
  EXPECT_EQ(read_text(v.root / "Docs" / "a copy 2.txt"), "a");

  // A duplicate goes beside its source whatever the destination; a folder
  // comes with its files, and the link inside it is left out with a warning.
  const auto duplicated = s.transfer_entries(0, {"/Docs/sub"}, "/Other", "duplicate");
  ASSERT_TRUE(duplicated) << duplicated.error();
  EXPECT_EQ(duplicated->last_path, "/Docs/sub copy");
  // The skipped link is named relative to the new copy, and the copied tree holds only b.txt.
  EXPECT_EQ(duplicated->warnings, std::vector<std::string>{"sub copy/up: symbolic link, not copied"});
  EXPECT_EQ(tree_of(v.root / "Docs" / "sub copy"), (Tree{{"b.txt", "file b"}}));

  // A symbolic link is copied as a link, never as its target's bytes.
  ASSERT_TRUE(s.transfer_entries(0, {"/Docs/rel"}, "/Other", "copy"));
  // The link keeps its relative target "a.txt", so in Other it resolves against Other.
  EXPECT_EQ(fs::read_symlink(v.root / "Other" / "rel"), "a.txt");

  // Moving into the folder an item is in does nothing.
  const auto stay = s.transfer_entries(0, {"/Docs/a.txt"}, "/Docs/", "move");
  // "/Docs/" with a trailing slash is accepted; nothing moves, and last_path is the destination
  // without the slash.
  ASSERT_TRUE(stay) << stay.error();
  EXPECT_EQ(stay->count, 0u);
  EXPECT_EQ(stay->last_path, "/Docs");

  // Into itself, also through a link to its own subfolder.
  for (const std::string mode : {"copy", "move"}) {
    // Docs cannot go into its subfolder, into a link resolving to that subfolder, or into itself,
    // for copy and move alike.
    EXPECT_EQ(failure_of(s.transfer_entries(0, {"/Docs"}, "/Docs/sub", mode)),
              "Bir klasör kendi içine taşınamaz veya kopyalanamaz.");
    EXPECT_EQ(failure_of(s.transfer_entries(0, {"/Docs"}, "/into-sub", mode)),
              "Bir klasör kendi içine taşınamaz veya kopyalanamaz.");
    EXPECT_EQ(failure_of(s.transfer_entries(0, {"/Docs"}, "/Docs", mode)),
              "Bir klasör kendi içine taşınamaz veya kopyalanamaz.");
  }
  // The root is never a source, and a destination that is a file or missing is refused.
  EXPECT_EQ(failure_of(s.transfer_entries(0, {"/"}, "/Other", "copy")),
            "Güvenlik kalkanı: Birim kökü taşınamaz veya kopyalanamaz.");
  EXPECT_EQ(failure_of(s.transfer_entries(0, {"/Docs/a.txt"}, "/Docs/a.txt", "copy")),
            "Hedef yol geçerli bir klasör değil.");
  EXPECT_EQ(failure_of(s.transfer_entries(0, {"/Docs/a.txt"}, "/none", "move")), "Hedef yol geçerli bir klasör değil.");

  // The first failure ends a transfer; what came before it stays done.
  EXPECT_EQ(failure_of(s.transfer_entries(0, {"/Docs/a.txt", "/Docs/missing", "/Docs/.env"}, "/Other", "move")),
            "No such file or directory (os error 2)");
  // a.txt moved before /Docs/missing failed and stays in Other; .env, after the failure, was never
  // moved.
  EXPECT_EQ(read_text(v.root / "Other" / "a.txt"), "a");
  EXPECT_TRUE(fs::exists(v.root / "Docs" / ".env"));
  // An empty source list succeeds and reports the destination as last_path.
  EXPECT_EQ(s.transfer_entries(0, {}, "/Other", "move")->last_path, "/Other");
}

TEST(MountedWrites, CopyNamesRunOutWithoutReplacingAnything) {
  Volume v;
  make_file(v.root / "z.zip", "z");
  make_file(v.root / "z copy.zip", "taken");
  for (int number = 2; number <= 999; ++number) make_file(v.root / fmt::format("z copy {}.zip", number), "taken");
  const auto& s = v.open();
  // With every numbered name from 2 to 999 taken, copy falls back to "z.zip.copy"; the duplicate
  // that follows reports no free name instead of replacing one.
  EXPECT_EQ(s.transfer_entries(0, {"/z.zip"}, "/", "copy")->last_path, "/z.zip.copy");
  EXPECT_EQ(failure_of(s.transfer_entries(0, {"/z.zip"}, "/", "duplicate")), "'z.zip' için boş bir kopya adı kalmadı.");
  EXPECT_EQ(read_text(v.root / "z.zip.copy"), "z");
}

TEST(MountedWrites, ImportsCountFilesMergeFoldersAndRefuseWhatIsUnsafe) {
  Volume v;
  make_file(v.temp / "host" / "tree" / "one", "1");
  make_file(v.temp / "host" / "tree" / "deep" / "two", "2");
  make_link(v.temp / "host" / "tree" / "up", "..");
  fs::create_directories(v.temp / "host" / "empty");
  make_file(v.temp / "host" / "single.txt", "single");
  make_link(v.temp / "host" / "link", (v.outside / "secret").string());
  ASSERT_EQ(::mkfifo((v.temp / "host" / "pipe").c_str(), 0600), 0);
  // In/tree exists so the import merges into it; In/empty is a link to the outside folder.
  make_file(v.root / "In" / "tree" / "kept", "merged into");
  make_link(v.root / "In" / "empty", (v.outside / "folder").string());
  const auto& s = v.open();
  const std::string host = (v.temp / "host").string();

  // Links and the FIFO are skipped with warnings: one inside a folder is named relative to it,
  // "tree/up", a top-level source by its full host path.
  const auto imported =
      s.import_host_paths(0, "/In", {host + "/tree/", host + "/single.txt", host + "/link", host + "/pipe"});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->count, 3u);
  EXPECT_EQ(imported->warnings,
            (std::vector<std::string>{"tree/up: symbolic link, not copied", host + "/link: symbolic link, not copied",
                                      host + "/pipe: neither a file nor a folder, not copied"}));
  EXPECT_EQ(tree_of(v.root / "In" / "tree"),
            (Tree{{"kept", "file merged into"}, {"one", "file 1"}, {"deep", "dir"}, {"deep/two", "file 2"}}));
  EXPECT_EQ(read_text(v.root / "In" / "single.txt"), "single");

  // An existing link at the target's name is never merged into.
  EXPECT_TRUE(failure_of(s.import_host_paths(0, "/In", {host + "/empty"})).find("symbolic link") != std::string::npos);
  // Refused into In, where "empty" is a link, the same folder imports into the root, where its
  // name is free.
  EXPECT_EQ(s.import_host_paths(0, "/", {host + "/empty"})->count, 1u);

  // "/", paths ending in ".." or ".", and "" are each refused, the error quoting the path as
  // given.
  for (const std::string& bad : {std::string("/"), host + "/..", host + "/.", std::string("")})
    EXPECT_EQ(failure_of(s.import_host_paths(0, "/In", {bad})), "Geçersiz kaynak adı: " + bad) << bad;
  // Into itself: the volume's own folder into itself or its parent.
  EXPECT_EQ(failure_of(s.import_host_paths(0, "/In/tree/deep", {(v.root / "In").string()})),
            "Bir klasör kendi içine kopyalanamaz.");
  // Importing the volume's own In into its descendant, or into the root where it would land on
  // itself, is refused.
  EXPECT_EQ(failure_of(s.import_host_paths(0, "/", {(v.root / "In").string()})),
            "Bir klasör kendi içine kopyalanamaz.");
  EXPECT_EQ(failure_of(s.import_host_paths(0, "/In/single.txt", {host + "/single.txt"})),
            "Hedef yol geçerli bir klasör değil.");
  EXPECT_EQ(tree_of(v.outside), (Tree{{"folder", "dir"}, {"secret", "file secret"}}));
}

// A tmpfs mounted on a folder inside the volume, so that a rename across it
// fails with EXDEV; nothing when this process may not mount.
struct InnerMount {
  fs::path path;
  bool mounted = false;
  // The folder is made first as the mount point and stays a plain folder when not root; only euid
  // 0 tries the mount, with mode 0777 open to every user.
  explicit InnerMount(fs::path where) : path(std::move(where)) {
    fs::create_directories(path);
    mounted = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=4m,mode=0777") == 0;
  }
  // MNT_DETACH unmounts even a busy mount. Declared after its Volume, an InnerMount is destroyed
  // first, so the tmpfs is gone before the TempDir is removed.
  ~InnerMount() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
};

TEST(MountedWrites, MoveAcrossFileSystemsRemovesTheSourceOnlyAfterACompleteCopy) {
  Volume v;
  InnerMount other(v.root / "other");
  // Without the tmpfs a move into other would not cross file systems, so the test is skipped.
  if (!other.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  make_file(v.root / "whole" / "a", "a");
  make_file(v.root / "whole" / "sub" / "b", "b");
  make_file(v.root / "single.txt", "single");
  make_file(v.root / "partial" / "readable", "r");
  make_file(v.root / "partial" / "locked", "l");
  make_link(v.root / "partial" / "link", "readable");
  // locked loses every permission bit and link is a symbolic link, so a copy of partial leaves
  // both out.
  fs::permissions(v.root / "partial" / "locked", fs::perms::none);
  const auto& s = v.open();

  // Both sources are copied into the tmpfs in full and then removed from the volume.
  const auto moved = s.transfer_entries(0, {"/whole", "/single.txt"}, "/other", "move");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->count, 2u);
  EXPECT_FALSE(fs::exists(v.root / "whole"));
  EXPECT_FALSE(fs::exists(v.root / "single.txt"));
  EXPECT_EQ(tree_of(other.path), (Tree{{"whole", "dir"},
                                       {"whole/a", "file a"},
                                       {"whole/sub", "dir"},
                                       {"whole/sub/b", "file b"},
                                       {"single.txt", "file single"}}));

  // A folder whose copy leaves something out keeps its source, and says why.
  const Tree before = tree_of(v.root / "partial");
  // A root process reads locked despite its mode, so the move runs through run_unprivileged, which
  // returns "moved" or the session's error.
  const auto run = vandrel::testing::run_unprivileged(v.temp.path(), [&] {
    const auto result = s.transfer_entries(0, {"/partial"}, "/other", "move");
    return result ? std::string("moved") : result.error();
  });
  ASSERT_TRUE(run) << run.error();
  // The error lists each item left out, and partial is unchanged.
  EXPECT_TRUE(run->starts_with("Taşıma tamamlanamadı, kaynak yerinde bırakıldı: ")) << *run;
  EXPECT_NE(run->find("partial/link: symbolic link, not copied"), std::string::npos) << *run;
  EXPECT_NE(run->find("partial/locked: Permission denied (os error 13)"), std::string::npos) << *run;
  EXPECT_EQ(tree_of(v.root / "partial"), before);
}

}  // namespace
}  // namespace vandrel::app

namespace vandrel::app {
namespace {

// Crafted volumes: whatever a volume holds, no write through the session
// changes anything outside it, and nothing hangs on a FIFO.
TEST(MountedWrites, HostileVolumesNeverReachOutside) {
  Volume v;
  const std::string secret = (v.outside / "secret").string();
  const std::string folder = (v.outside / "folder").string();
  make_file(v.root / "a.txt", "a");
  make_link(v.root / "a copy.txt.part", secret);  // at the temporaries' names
  make_link(v.root / "Dest" / "a.txt.part", secret);
  make_link(v.root / "Dest" / "b.txt.kelvopart", secret);
  make_file(v.root / "Dest" / "b.txt", "b");
  make_link(v.root / "file-out", secret);
  make_link(v.root / "dir-out", folder);
  ASSERT_EQ(::mkfifo((v.root / "pipe").c_str(), 0600), 0);
  make_link(v.root / "In" / "single.txt", secret);  // import targets that are links
  make_link(v.root / "In" / "tree", folder);
  make_file(v.temp / "host" / "single.txt", "host file");
  make_file(v.temp / "host" / "tree" / "x", "host tree");
  make_file(v.temp / "host" / "a.txt.part", "not a link");
  const std::string host = (v.temp / "host").string();
  const auto& s = v.open();

  // Each case reduces one session call to text, compared as a prefix with expected.
  struct Case {
    std::string what;
    std::function<std::expected<std::string, std::string>()> run;
    std::string expected;  // the result, or the start of the error text
  };
  // path_of and done bring the differing result types to one std::expected: path_of keeps
  // last_path, done turns any success into "done", and both pass errors through.
  const auto path_of = [](auto result) -> std::expected<std::string, std::string> {
    if (!result) return std::unexpected(result.error());
    return result->last_path;
  };
  const auto done = [](auto result) -> std::expected<std::string, std::string> {
    if (!result) return std::unexpected(result.error());
    return std::string("done");
  };
  // outside_link is the refusal for a destination or parent reached through a link leading out;
  // outside_target for a source or file path that resolves outside.
  const std::string outside_link = "Güvenlik kalkanı: Sembolik bağ APFS birimi dışına yönleniyor.";
  const std::string outside_target = "Güvenlik kalkanı: Hedef yol bağlı APFS birimi dışına taşıyor.";
  // Copies and saves land at their names despite planted temporaries, links are copied as links,
  // paths through dir-out are refused, the FIFO is not copied but its export completes, and
  // imports onto a link target are refused.
  const std::vector<Case> cases = {
      {"copy beside a link at its temporary", [&] { return path_of(s.transfer_entries(0, {"/a.txt"}, "/", "copy")); },
       "/a copy.txt"},
      {"copy into a folder with a link at its temporary",
       [&] { return path_of(s.transfer_entries(0, {"/a.txt"}, "/Dest", "copy")); }, "/Dest/a.txt"},
      {"save with a link at its temporary", [&] { return done(s.write_text_file(0, "/Dest/b.txt", "saved")); }, "done"},
      {"link to an outside file copied", [&] { return path_of(s.transfer_entries(0, {"/file-out"}, "/Dest", "copy")); },
       "/Dest/file-out"},
      {"link to an outside folder duplicated",
       [&] { return path_of(s.transfer_entries(0, {"/dir-out"}, "/", "duplicate")); }, "/dir-out copy"},
      {"copy through a link leading outside",
       [&] { return path_of(s.transfer_entries(0, {"/dir-out/x"}, "/Dest", "copy")); }, outside_target},
      {"copy into a link leading outside",
       [&] { return path_of(s.transfer_entries(0, {"/a.txt"}, "/dir-out", "copy")); }, outside_link},
      {"move into a link leading outside",
       [&] { return path_of(s.transfer_entries(0, {"/a.txt"}, "/dir-out", "move")); }, outside_link},
      {"new folder through a link leading outside", [&] { return s.create_dir(0, "/dir-out", "new"); }, outside_link},
      {"save through a link leading outside", [&] { return done(s.write_text_file(0, "/dir-out/new", "x")); },
       outside_target},
      {"save over a link to an outside file", [&] { return done(s.write_text_file(0, "/file-out", "x")); },
       "Atomik kayıt başarısız: "},
      {"delete through a link leading outside", [&] { return done(s.delete_entry(0, "/dir-out/secret")); },
       outside_target},
      {"rename through a link leading outside", [&] { return s.rename_entry(0, "/dir-out/secret", "x"); },
       outside_target},
      {"FIFO copied", [&] { return path_of(s.transfer_entries(0, {"/pipe"}, "/Dest", "copy")); },
       "Host path 'pipe' is not a regular file"},
      {"FIFO exported", [&] { return done(s.export_path(0, "/pipe", v.temp / "exported", false)); }, "done"},
      {"import onto a link to an outside file",
       [&] { return done(s.import_host_paths(0, "/In", {host + "/single.txt"})); },
       "Host path 'single.txt' is a symbolic link"},
      {"import merging into a link to an outside folder",
       [&] { return done(s.import_host_paths(0, "/In", {host + "/tree"})); }, "Host path 'tree' holds a symbolic link"},
      {"import into a link leading outside", [&] { return done(s.import_host_paths(0, "/dir-out", {host + "/tree"})); },
       outside_link},
      {"import beside a planted temporary",
       [&] { return done(s.import_host_paths(0, "/Dest", {host + "/a.txt.part"})); },
       "Host path 'a.txt.part' is a symbolic link"},
  };
  for (const Case& c : cases) {
    const auto result = c.run();
    const std::string got = result ? *result : result.error();
    EXPECT_TRUE(got.starts_with(c.expected)) << c.what << ": " << got;
  }

  // Outside is unchanged, the copies and save hold their content, copied links keep their targets,
  // and each planted link still points at secret.
  EXPECT_EQ(tree_of(v.outside), (Tree{{"folder", "dir"}, {"secret", "file secret"}}));
  EXPECT_EQ(read_text(v.root / "a copy.txt"), "a");
  EXPECT_EQ(read_text(v.root / "Dest" / "a.txt"), "a");
  EXPECT_EQ(read_text(v.root / "Dest" / "b.txt"), "saved");
  EXPECT_EQ(fs::read_symlink(v.root / "Dest" / "file-out"), secret);
  EXPECT_EQ(fs::read_symlink(v.root / "dir-out copy"), folder);
  for (const char* planted : {"a copy.txt.part", "Dest/a.txt.part", "Dest/b.txt.kelvopart"})
    EXPECT_EQ(fs::read_symlink(v.root / planted), secret) << planted;
}

}  // namespace
}  // namespace vandrel::app
