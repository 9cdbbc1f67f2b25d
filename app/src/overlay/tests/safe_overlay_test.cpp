/*
 * Tests the overlay that stages changes to a volume in a private folder on the host. It covers the
 * path and name helpers, how the staging folder is created and removed, and a table of operations
 * run in order on one overlay. After each operation the test checks the overlay's tables and the
 * host tree. A last test covers reading a file ahead of a change. Helpers turn the host tree and
 * the overlay's tables into maps and sorted strings, so each step is checked with one EXPECT_EQ
 * per table.
 */
#include "vandrel/app/overlay/safe_overlay.h"

#include <gtest/gtest.h>

#include "overlay_test_support.h"
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "vandrel/app/overlay/overlay_paths.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/unprivileged.h"

namespace vandrel::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Copies each std::byte into a char of a string sized to the byte count, so a file's contents
// compare as text and embedded zero bytes are kept.
std::string text_of(const fs::path& path) {
  const auto bytes = testing::read_file(path);
  std::string out(bytes.size(), '\0');
  std::transform(bytes.begin(), bytes.end(), out.begin(), [](std::byte b) { return static_cast<char>(b); });
  return out;
}

// Every entry below `root`: "d" for a folder, the text for a file.
std::map<std::string, std::string> host_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Keys are relative to the staging root, such as " docs/a.txt", which is the form the step
    // table's tree column uses.
    const std::string rel = fs::relative(entry.path(), root).string();
    out[rel] = entry.is_directory() ? "d" : text_of(entry.path());
  }
  return out;
}

// Takes either a set of strings or a map from path to staged file and returns sorted strings. A
// map item becomes "path=action", with "<old path" appended when renamed_from holds one, e.g.
// "/w.txt=renamed</v.txt". Sorting removes any dependence on the container's own order.
template <class Set>
std::vector<std::string> sorted(const Set& set) {
  std::vector<std::string> out;
  for (const auto& item : set) {
    // The requires-expression chooses the branch at compile time by whether an item has a
    // `.first`, so the same helper serves sets and maps.
    if constexpr (requires { item.first; }) {
      out.push_back(fmt::format("{}={}{}", item.first, item.second.action,
                                item.second.renamed_from ? "<" + *item.second.renamed_from : ""));
    } else {
      out.push_back(item);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// join_apfs adds one slash unless the base already ends with one. The parent of the root is the
// root itself. Canonical form collapses doubled slashes and drops a trailing slash, but keeps
// blanks and backslashes inside names. Names padded with blanks are valid; empty, blank-only and
// dot names (even " .. "), either separator and an embedded NUL are refused with a message that
// quotes the name.
TEST(OverlayPaths, HelpersFollowTheNameRules) {
  EXPECT_EQ(join_apfs("/", "x"), "/x");
  EXPECT_EQ(join_apfs("/a/", "x"), "/a/x");
  EXPECT_EQ(join_apfs("/a", " x "), "/a/ x ");
  EXPECT_EQ(parent_apfs("/x"), "/");
  EXPECT_EQ(parent_apfs("/"), "/");
  EXPECT_EQ(parent_apfs("/a/ b /c"), "/a/ b ");
  EXPECT_EQ(canonical_apfs_path("a//b/"), "/a/b");
  EXPECT_EQ(canonical_apfs_path("/a/ x "), "/a/ x ");  // a listed name with blanks stays
  EXPECT_EQ(canonical_apfs_path("/a\\b"), "/a\\b");    // so does a stored backslash
  EXPECT_EQ(canonical_apfs_path("/dir/ "), "/dir/ ");  // and a name of blanks only
  EXPECT_TRUE(validate_entry_name(" x "));
  for (const std::string_view bad :
       std::vector<std::string_view>{"", "   ", ".", "..", " .. ", "a/b", "a\\b", std::string_view("a\0b", 3)}) {
    const auto refused = validate_entry_name(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), fmt::format("Geçersiz dosya/klasör adı: '{}'", bad));
  }
}

// Two overlays with the same label get different folders under vandrel-overlay-<euid>. Each name
// is the label with '-' mapped to '_', then the pid, then more text. Both the folder and its base
// are mode 0700. clear() empties the folder and the tables but leaves the folder usable for later
// writes.
TEST(SafeOverlayStaging, FolderIsPrivateFreshAndRemoved) {
  TempDir temp;
  fs::path first_dir;
  {
    auto first = make_overlay(temp, "B3C1-9f00-uuid");
    auto second = make_overlay(temp, "B3C1-9f00-uuid");
    first_dir = first->staging_dir();
    const std::string name = first_dir.filename().string();
    EXPECT_TRUE(name.starts_with(fmt::format("B3C1_9f00_uuid-{}-", ::getpid()))) << name;
    EXPECT_EQ(first_dir.parent_path(), temp.path() / fmt::format("vandrel-overlay-{}", ::geteuid()));
    EXPECT_NE(first_dir, second->staging_dir());  // never reused by a later overlay
    EXPECT_EQ(mode_of(first_dir), 0700u);
    EXPECT_EQ(mode_of(first_dir.parent_path()), 0700u);
    ASSERT_TRUE(first->write_file("/a/b.txt", bytes_of("x"), "modified"));
    first->clear();
    EXPECT_TRUE(first->files().empty());
    EXPECT_TRUE(fs::is_empty(first_dir));
    EXPECT_EQ(mode_of(first_dir), 0700u);
    ASSERT_TRUE(first->write_file("/c.txt", bytes_of("y"), "modified"));
    EXPECT_EQ(text_of(first_dir / "c.txt"), "y");
  }
  // Leaving the block destroyed both overlays, and the staging folder went with the first one.
  EXPECT_FALSE(fs::exists(first_dir));

  // A label of 50 'a' plus a non-ASCII letter yields a name that starts with exactly 40 'a' and
  // then the separator, so the label is cut to 40 characters.
  const auto long_label = SafeOverlay::create_in(temp.path(), std::string(50, 'a') + "ğ");
  ASSERT_TRUE(long_label);
  EXPECT_TRUE((*long_label)->staging_dir().filename().string().starts_with(std::string(40, 'a') + "-"));
  // The two-byte 'ğ' and the hyphen each become a single underscore, giving the prefix "_x_-".
  const auto turkish = SafeOverlay::create_in(temp.path(), "ğx-");
  ASSERT_TRUE(turkish);
  EXPECT_TRUE((*turkish)->staging_dir().filename().string().starts_with("_x_-"));
}

TEST(SafeOverlayStaging, RefusesBaseFolderMadeByAnotherUser) {
  // Root is needed so that another user can own the base folder. Without root the test is skipped
  // rather than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder as another user";
  TempDir temp;
  // The temp folder is made traversable by others so the unprivileged process can reach "shared"
  // inside it.
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path shared = temp / "shared";
  fs::create_directory(shared);
  // A world-writable sticky folder, like a shared temp folder, where any user may create the base
  // name first.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const std::string base = fmt::format("vandrel-overlay-{}", ::geteuid());
  const auto made = testing::run_unprivileged(
      shared, [&]() -> std::string { return ::mkdir((shared / base).c_str(), 0777) == 0 ? "" : "mkdir failed"; });
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(*made, "");
  // run_unprivileged gave the shared folder to nobody as well; the base
  // inside it is what must be refused.
  const auto overlay = SafeOverlay::create_in(shared, "label");
  ASSERT_FALSE(overlay);
  EXPECT_TRUE(overlay.error().starts_with("Could not initialize overlay staging: ")) << overlay.error();
  EXPECT_NE(overlay.error().find("belongs to another user"), std::string::npos) << overlay.error();

  // A link planted in place of the base is refused as well.
  TempDir other;
  // A symlink named like the base, pointing at a folder that exists, must be refused too. The
  // expected message prefix is the same as for a base owned by another user.
  fs::create_directory_symlink(temp.path(), other / base);
  const auto linked = SafeOverlay::create_in(other.path(), "label");
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().starts_with("Could not initialize overlay staging: ")) << linked.error();
}

// One row per operation, applied in order to one overlay: the tables it
// leaves and the staging tree on the host.
TEST(SafeOverlayOperations, TablesAndHostTreeAfterEachStep) {
  TempDir temp;
  auto overlay = make_overlay(temp, "B3C1-9f00-uuid");
  SafeOverlay& o = *overlay;
  const auto none = std::optional<host::Buffer>();
  // Each row gives the expected result text and the full state after the step: the deleted paths,
  // the created folders, the staged files and the host tree.
  struct Step {
    const char* name;
    std::function<std::string()> run;  // the result or "error: ..."
    std::string result;
    std::vector<std::string> deleted, created, files;
    std::map<std::string, std::string> tree;
    bool unchanged = false;  // an error row: everything as the row before left it
  };
  // Turns an expected-like result into text: "error: " plus the message, "ok" for a void result,
  // or the formatted value, such as the path that was written.
  const auto text = [](auto result) -> std::string {
    if (!result) return "error: " + result.error();
    if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, void>)
      return "ok";
    else
      return fmt::format("{}", *result);
  };
  // Renaming a staged file lists the old path as deleted and keys the file by its new path, with
  // renamed_from set; renaming to the same name changes nothing. Renaming a volume file stages the
  // given bytes, and without bytes it fails and leaves the state as it was. Copying into the same
  // folder yields "w copy.txt", then "w copy 2.txt"; "duplicate" ignores the destination. Moving a
  // file into its own folder returns its path unchanged. A move elsewhere deletes the old path and
  // records "moved".
  const std::vector<Step> steps = {
      {"mkdir with blanks",
       [&] { return text(o.create_dir("/", " docs")); },
       "/ docs",
       {},
       {"/ docs"},
       {},
       {{" docs", "d"}}},
      {"save into it",
       [&] { return text(o.write_file("/ docs/a.txt", bytes_of("one"), "modified")); },
       "/ docs/a.txt",
       {},
       {"/ docs"},
       {"/ docs/a.txt=modified"},
       {{" docs", "d"}, {" docs/a.txt", "one"}}},
      {"save again replaces",
       [&] { return text(o.write_file("/ docs/a.txt", bytes_of("two"), "added")); },
       "/ docs/a.txt",
       {},
       {"/ docs"},
       {"/ docs/a.txt=added"},
       {{" docs", "d"}, {" docs/a.txt", "two"}}},
      {"rename staged file",
       [&] { return text(o.rename_entry("/ docs/a.txt", "b.txt", none, false)); },
       "/ docs/b.txt",
       {"/ docs/a.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt"},
       {{" docs", "d"}, {" docs/b.txt", "two"}}},
      {"rename to same name",
       [&] { return text(o.rename_entry("/ docs/b.txt", "b.txt", none, false)); },
       "/ docs/b.txt",
       {"/ docs/a.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt"},
       {{" docs", "d"}, {" docs/b.txt", "two"}}},
      {"rename volume file",
       [&] { return text(o.rename_entry("/v.txt", "w.txt", bytes_of("vol"), false)); },
       "/w.txt",
       {"/ docs/a.txt", "/v.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt", "/w.txt=renamed</v.txt"},
       {{" docs", "d"}, {" docs/b.txt", "two"}, {"w.txt", "vol"}}},
      {"rename without content",
       [&] { return text(o.rename_entry("/link", "l2", none, false)); },
       "error: Could not read file content for safe overlay rename.",
       {"/ docs/a.txt", "/v.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt", "/w.txt=renamed</v.txt"},
       {{" docs", "d"}, {" docs/b.txt", "two"}, {"w.txt", "vol"}}},
      {"copy staged file twice",
       [&] { return text(o.transfer_entry("/w.txt", "/", "copy", none, false)); },
       "/w copy.txt",
       {"/ docs/a.txt", "/v.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt", "/w copy.txt=added", "/w.txt=renamed</v.txt"},
       {{" docs", "d"}, {" docs/b.txt", "two"}, {"w.txt", "vol"}, {"w copy.txt", "vol"}}},
      {"duplicate ignores destination",
       [&] { return text(o.transfer_entry("/w.txt", "/elsewhere", "duplicate", none, false)); },
       "/w copy 2.txt",
       {"/ docs/a.txt", "/v.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt", "/w copy 2.txt=added", "/w copy.txt=added", "/w.txt=renamed</v.txt"},
       {{" docs", "d"}, {" docs/b.txt", "two"}, {"w.txt", "vol"}, {"w copy.txt", "vol"}, {"w copy 2.txt", "vol"}}},
      {"move into its own folder",
       [&] { return text(o.transfer_entry("/w copy 2.txt", "/", "move", none, false)); },
       "/w copy 2.txt",
       {"/ docs/a.txt", "/v.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt", "/w copy 2.txt=added", "/w copy.txt=added", "/w.txt=renamed</v.txt"},
       {{" docs", "d"}, {" docs/b.txt", "two"}, {"w.txt", "vol"}, {"w copy.txt", "vol"}, {"w copy 2.txt", "vol"}}},
      {"move staged file",
       [&] { return text(o.transfer_entry("/w copy 2.txt", "/ docs", "move", none, false)); },
       "/ docs/w copy 2.txt",
       {"/ docs/a.txt", "/v.txt", "/w copy 2.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt", "/ docs/w copy 2.txt=moved", "/w copy.txt=added", "/w.txt=renamed</v.txt"},
       {{" docs", "d"},
        {" docs/b.txt", "two"},
        {" docs/w copy 2.txt", "vol"},
        {"w.txt", "vol"},
        {"w copy.txt", "vol"}}},
      {"folder into itself",
       [&] { return text(o.transfer_entry("/ docs", "/ docs", "copy", none, true)); },
       "error: Bir klasör kendi içine taşınamaz veya kopyalanamaz.",
       {"/ docs/a.txt", "/v.txt", "/w copy 2.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt", "/ docs/w copy 2.txt=moved", "/w copy.txt=added", "/w.txt=renamed</v.txt"},
       {{" docs", "d"},
        {" docs/b.txt", "two"},
        {" docs/w copy 2.txt", "vol"},
        {"w.txt", "vol"},
        {"w copy.txt", "vol"}}},
      {"transfer root",
       [&] { return text(o.transfer_entry("/", "/x", "copy", none, true)); },
       "error: Birim kökü taşınamaz veya kopyalanamaz.",
       {"/ docs/a.txt", "/v.txt", "/w copy 2.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt", "/ docs/w copy 2.txt=moved", "/w copy.txt=added", "/w.txt=renamed</v.txt"},
       {{" docs", "d"},
        {" docs/b.txt", "two"},
        {" docs/w copy 2.txt", "vol"},
        {"w.txt", "vol"},
        {"w copy.txt", "vol"}}},
      {"delete staged file",
       [&] { return text(o.delete_entry("/w copy.txt")); },
       "ok",
       {"/ docs/a.txt", "/v.txt", "/w copy 2.txt", "/w copy.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt", "/ docs/w copy 2.txt=moved", "/w.txt=renamed</v.txt"},
       {{" docs", "d"}, {" docs/b.txt", "two"}, {" docs/w copy 2.txt", "vol"}, {"w.txt", "vol"}}},
      {"delete root",
       [&] { return text(o.delete_entry("/")); },
       "error: Cannot delete volume root.",
       {"/ docs/a.txt", "/v.txt", "/w copy 2.txt", "/w copy.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt", "/ docs/w copy 2.txt=moved", "/w.txt=renamed</v.txt"},
       {{" docs", "d"}, {" docs/b.txt", "two"}, {" docs/w copy 2.txt", "vol"}, {"w.txt", "vol"}}},
      {"mkdir then delete it",
       [&] {
         (void)o.create_dir("/", "tmp");
         // A folder made and then deleted within the overlay leaves no created entry and no host
         // folder, but "/tmp" is listed as deleted. The next row's write at "/tmp" takes it out of
         // the deleted list again.
         return text(o.delete_entry("/tmp"));
       },
       "ok",
       {"/ docs/a.txt", "/tmp", "/v.txt", "/w copy 2.txt", "/w copy.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt", "/ docs/w copy 2.txt=moved", "/w.txt=renamed</v.txt"},
       {{" docs", "d"}, {" docs/b.txt", "two"}, {" docs/w copy 2.txt", "vol"}, {"w.txt", "vol"}}},
      {"save where the deleted folder was",
       [&] { return text(o.write_file("/tmp", bytes_of("f"), "modified")); },
       "/tmp",
       {"/ docs/a.txt", "/v.txt", "/w copy 2.txt", "/w copy.txt"},
       {"/ docs"},
       {"/ docs/b.txt=renamed</ docs/a.txt", "/ docs/w copy 2.txt=moved", "/tmp=modified", "/w.txt=renamed</v.txt"},
       {{" docs", "d"}, {" docs/b.txt", "two"}, {" docs/w copy 2.txt", "vol"}, {"tmp", "f"}, {"w.txt", "vol"}}},
      {"NUL in a path",
       [&] { return text(o.write_file(std::string_view("/a\0b", 4), bytes_of("f"), "modified")); },
       std::string("error: Unsafe overlay path: /a\0b", 32),
       {},
       {},
       {},
       {},
       true},
  };
  // Points at the last row that described the state. A row with unchanged set, such as the NUL
  // path row, is checked against that earlier row. The NUL row's expected text is built with an
  // explicit length of 32 so it keeps the zero byte. The first row must describe the state, as the
  // ASSERT below checks.
  const Step* expected = nullptr;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.run(), step.result);
    if (!step.unchanged) expected = &step;
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(sorted(o.deleted()), expected->deleted);
    EXPECT_EQ(sorted(o.created_dirs()), expected->created);
    EXPECT_EQ(sorted(o.files()), expected->files);
    EXPECT_EQ(host_tree(o.staging_dir()), expected->tree);
    // Every staged folder must be mode 0700 and every staged file 0600 after every step, not only
    // right after it was created.
    for (const auto& entry : fs::recursive_directory_iterator(o.staging_dir()))
      EXPECT_EQ(mode_of(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
    // The path the overlay computes for a key must match the host_path stored in its file table.
    for (const auto& [key, file] : o.files()) EXPECT_EQ(o.staged_file_path(key), file.host_path);
  }
}

// A file read ahead is read once, before the change, into no named file of
// the staging folder; the change then stages exactly those bytes, and a
// failing read is the read's error.
TEST(SafeOverlayReadAhead, ReadsBeforeTheChangeAndStagesTheSameBytes) {
  TempDir temp;
  auto overlay = make_overlay(temp);
  int reads = 0;
  // 3 << 20 is 3,145,728 bytes. The last byte is set to 'y' so that a copy cut short would not
  // compare equal.
  std::string big(3 << 20, 'x');
  big.back() = 'y';
  // The callback is handed a descriptor to write the content into. Its call count shows how often
  // the content is read.
  auto ahead = overlay->read_ahead([&](int fd) -> std::expected<void, std::string> {
    ++reads;
    if (::write(fd, big.data(), big.size()) != static_cast<ssize_t>(big.size())) return std::unexpected("short");
    return {};
  });
  ASSERT_TRUE(ahead) << ahead.error();
  EXPECT_EQ(reads, 1);
  // Reading ahead creates no named entry in the staging folder.
  EXPECT_TRUE(host_tree(overlay->staging_dir()).empty());
  ASSERT_TRUE(overlay->rename_entry("/v.bin", "w.bin", *ahead, false));
  ASSERT_TRUE(overlay->transfer_entry("/u.bin", "/", "copy", *ahead, false));
  // Using the same buffer for a rename and a copy does not call the reader again.
  EXPECT_EQ(reads, 1);
  const auto tree = host_tree(overlay->staging_dir());
  // Only the two staged files, "w.bin" and the copy of "/u.bin", are in the tree, and each holds
  // the full content.
  EXPECT_EQ(tree.size(), 2u);
  for (const auto& [name, content] : tree) EXPECT_TRUE(content == big) << name;

  // When the reader fails, its error text comes back as read_ahead's error, unchanged.
  auto failed =
      overlay->read_ahead([](int) -> std::expected<void, std::string> { return std::unexpected("unreadable"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "unreadable");
}

}  // namespace
}  // namespace vandrel::app
