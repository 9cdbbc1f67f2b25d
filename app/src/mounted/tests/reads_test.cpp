/*
 * Checks that a mounted session's listings and details agree with what the host itself reports for
 * the same folder, using find, stat, ls and the extended-attribute calls as references. The
 * MountedReads fixture builds one small tree under a temporary "vol" folder before opening the
 * session, so each test starts from the same entries. That tree holds case-only twins, links, a
 * FIFO, a non-UTF-8 name and a mode with an extra bit. find_entries gathers the host's view into
 * FoundEntry records keyed by raw name, and nine_digit_time brings both sides' timestamps to one
 * spelling before they are compared. Tests that change times or attributes do so on disk after
 * SetUp and expect the session to see the change.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "tree_builder.h"
#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

using testing::make_file;
using testing::open_mounted;
using testing::make_link;
using vandrel::testing::TempDir;

// What `find -printf` says of each entry of a folder, by raw name.
struct FoundEntry {
  // All fields stay as text because they are compared with strings the test formats itself;
  // created is filled by a second pass and holds "-" when stat finds no birth time.
  std::string inode, size, mode, uid, gid, type, target, modified, accessed, created;
};

// Runs find once over the folder's direct children and splits its output into groups of ten fields
// per entry, then runs one stat call over the same names for birth times. TZ is set to UTC first
// so the times printed by find, which inherits the environment, line up with the session's +00:00
// times.
std::map<std::string, FoundEntry> find_entries(const std::filesystem::path& folder) {
  ::setenv("TZ", "UTC", 1);
  // Each field ends in a NUL, in the order name, inode, size, octal mode, uid, gid, type letter,
  // link target, modification time, access time; NUL cannot occur inside a file name, so the split
  // is unambiguous even for the non-UTF-8 name.
  const auto found = vandrel::testing::run_command(
      {"find", folder.native(), "-mindepth", "1", "-maxdepth", "1", "-printf",
       "%f\\0%i\\0%s\\0%m\\0%U\\0%G\\0%y\\0%l\\0%TY-%Tm-%TdT%TH:%TM:%TS\\0%AY-%Am-%AdT%AH:%AM:%AS\\0"});
  EXPECT_EQ(found.exit_code, 0);
  std::vector<std::string> fields;
  // Only text followed by a NUL becomes a field; since the format ends every field with one,
  // nothing is left over.
  for (std::size_t start = 0, end; (end = found.out.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(found.out.substr(start, end - start));
  std::map<std::string, FoundEntry> out;
  // Birth times from stat(1), "-" where the file system keeps none.
  std::vector<std::string> births = {"stat", "--printf", "%w\\0"};
  // The bound i + 10 <= size ignores a trailing group that is cut short.
  for (std::size_t i = 0; i + 10 <= fields.size(); i += 10) {
    out[fields[i]] = FoundEntry{fields[i + 1], fields[i + 2], fields[i + 3], fields[i + 4], fields[i + 5],
                                fields[i + 6], fields[i + 7], fields[i + 8], fields[i + 9], ""};
    // Paths are appended in entry order so that the second loop can pair the i-th stat answer with
    // the i-th find group.
    births.push_back((folder / fields[i]).native());
  }
  const auto born = vandrel::testing::run_command(births);
  std::size_t start = 0;
  // Walks the groups in the same order again and stops early if stat printed fewer answers than
  // there are entries.
  for (std::size_t i = 0; i + 10 <= fields.size(); i += 10) {
    const std::size_t end = born.out.find('\0', start);
    if (end == std::string::npos) break;
    std::string text = born.out.substr(start, end - start);  // "2026-12-13 01:01:05.151734335 +0000"
    start = end + 1;
    // Drops the UTC suffix and puts a T at index 10, so the stat text takes find's layout; a lone
    // "-" is too short to change and stays as the "no birth time" marker.
    if (text.ends_with(" +0000")) text.resize(text.size() - 6);
    if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
    out[fields[i]].created = text;
  }
  return out;
}

// "2022-01-14T07:19:41.197370+00:00" and find's "2022-01-14T07:19:41.1973700000"
// both as "2022-01-14T07:19:41.197370000".
std::string nine_digit_time(std::string text) {
  // Without a dot, the fraction is empty and gets padded: "1970-01-01T00:00:00" becomes
  // "1970-01-01T00:00:00.000000000". find's ten-digit fraction "1973700000" is cut to "197370000".
  if (text.ends_with("+00:00")) text.resize(text.size() - 6);
  const std::size_t dot = text.find('.');
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  fraction.resize(9, '0');
  return text.substr(0, dot) + "." + fraction;
}

// Maps kinds to find's %y letters; the only 'other' entry in the tree is the FIFO, which find
// marks 'p'. The trailing '?' covers values outside the listed enumerators.
char type_char(core::FileKind kind) {
  switch (kind) {
    case core::FileKind::directory:
      return 'd';
    case core::FileKind::file:
      return 'f';
    case core::FileKind::symlink:
      return 'l';
    case core::FileKind::other:
      return 'p';
  }
  return '?';
}

class MountedReads : public ::testing::Test {
 protected:
  // The whole tree exists before open_mounted runs. "Readme" and "README" differ only in case, "z"
  // has exactly one child, "docs" holds the relative target "z", and "broken" points at a name
  // that does not exist.
  void SetUp() override {
    make_file(vol() / "b", "bee");
    make_file(vol() / "A", "a");
    make_file(vol() / ".hidden", "hidden text");
    make_file(vol() / "z" / "inner", "inner");
    make_file(vol() / "Readme", "1");
    make_file(vol() / "README", "22");
    make_link(vol() / "docs", "z");
    make_link(vol() / "broken", "nowhere");
    // Mode 0640 on the FIFO is expected later as the permissions text "?rw-r-----".
    ASSERT_EQ(::mkfifo((vol() / "pipe").c_str(), 0640), 0);
    // This name holds a byte that is not valid UTF-8, so the session must show it repaired.
    make_file(vol() / std::string("bad\xff"
                                  "name"),
              "x");
    // 04751 adds the high bit to rwxr-x--x: find's %m prints "4751", which the listing matches
    // through mode & 07777, while the permissions string stays "-rwxr-x--x".
    ASSERT_EQ(::chmod((vol() / "b").c_str(), 04751), 0);
    session_ = open_mounted(vol());
    ASSERT_NE(session_, nullptr);
  }

  [[nodiscard]] std::filesystem::path vol() const { return temp_ / "vol"; }

  TempDir temp_;
  std::shared_ptr<const MountedApfsSession> session_;
};

// The counts must match before each listed entry is compared field by field with its find record.
TEST_F(MountedReads, ListingAgreesWithFind) {
  const auto found = find_entries(vol());
  const auto listing = session_->list_dir(0, "/");
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->size(), found.size());
  // Maps each name as the listing shows it back to the raw name find prints; only the non-UTF-8
  // name differs, as the listing shows it in its repaired spelling.
  std::map<std::string, std::string> raw_of_shown;
  for (const auto& [raw, unused] : found)
    raw_of_shown[raw == "bad\xff"
                        "name"
                     ? "bad\xEF\xBF\xBDname"
                     : raw] = raw;
  for (const core::FileEntry& entry : *listing) {
    SCOPED_TRACE(entry.name);
    ASSERT_TRUE(raw_of_shown.contains(entry.name));
    const FoundEntry& want = found.at(raw_of_shown[entry.name]);
    EXPECT_EQ(entry.path, "/" + entry.name);
    EXPECT_EQ(std::to_string(entry.inode), want.inode);
    EXPECT_EQ(entry.private_id, entry.inode);
    // find's %s is compared with alloced_bytes; size_bytes equals that too, except that
    // directories report 0.
    EXPECT_EQ(std::to_string(entry.alloced_bytes), want.size);
    EXPECT_EQ(entry.size_bytes, entry.kind == core::FileKind::directory ? 0 : entry.alloced_bytes);
    // The 07777 mask drops the file-type bits, and {:o} prints no leading zero, matching find's
    // %m.
    EXPECT_EQ(fmt::format("{:o}", entry.mode & 07777), want.mode);
    EXPECT_EQ(std::string(1, type_char(entry.kind)), want.type);
    EXPECT_EQ(std::to_string(entry.uid), want.uid);
    EXPECT_EQ(std::to_string(entry.gid), want.gid);
    // Entries that are not links have no target, and for them find prints an empty %l.
    EXPECT_EQ(entry.symlink_target.value_or(""), want.target);
    ASSERT_TRUE(entry.modified_iso && entry.accessed_iso);
    EXPECT_EQ(nine_digit_time(*entry.modified_iso.text()), nine_digit_time(want.modified));
    // Reading a link (the oracles do) may move its access time.
    if (entry.kind != core::FileKind::symlink) {
      EXPECT_EQ(nine_digit_time(*entry.accessed_iso.text()), nine_digit_time(want.accessed));
    }
    // A "-" from stat means the host keeps no birth time, so the entry must carry none either.
    if (want.created == "-") {
      EXPECT_FALSE(entry.created_iso);
    } else {
      ASSERT_TRUE(entry.created_iso);
      EXPECT_EQ(nine_digit_time(*entry.created_iso.text()), nine_digit_time(want.created));
    }
    // The listing reports no compression and an attribute count of zero, even for files that hold
    // attributes.
    EXPECT_FALSE(entry.is_compressed);
    EXPECT_FALSE(entry.compression_label);
    EXPECT_EQ(entry.xattr_count, 0u);
  }
  // Returns a copy of the entry. For a missing name, it records a failure and returns a default
  // entry, so the checks below fail instead of reading past the list.
  const auto by_name = [&](const std::string& name) {
    for (const core::FileEntry& entry : *listing)
      if (entry.name == name) return entry;
    ADD_FAILURE() << name << " not listed";
    return core::FileEntry{};
  };
  EXPECT_EQ(by_name("b").permissions, "-rwxr-x--x");
  EXPECT_EQ(by_name("docs").kind, core::FileKind::symlink);
  EXPECT_EQ(by_name("docs").symlink_target, "z");
  // The link's size is the length of its target text "z".
  EXPECT_EQ(by_name("docs").size_bytes, 1u);
  EXPECT_EQ(by_name("pipe").kind, core::FileKind::other);
  EXPECT_EQ(by_name("pipe").permissions, "?rw-r-----");
}

// Folders come first, so "z" leads; "docs" links to a folder but still sorts among the other
// entries. The rest compare lower-cased: ".hidden" < "a" < "b" < "bad…" < "broken" < "docs" <
// "pipe" < "readme". Readme and README tie, so their expected order is taken from the host.
TEST_F(MountedReads, ListingOrderIsFoldersFirstThenLowerCasedNames) {
  const auto listing = session_->list_dir(0, "/");
  ASSERT_TRUE(listing) << listing.error();
  std::vector<std::string> names;
  for (const core::FileEntry& entry : *listing) names.push_back(entry.name);
  // Readme and README compare equal and keep the host's order.
  std::vector<std::string> readmes;
  for (const core::FileEntry& entry : *listing)
    if (entry.name == "Readme" || entry.name == "README") readmes.push_back(entry.name);
  std::vector<std::string> host_order;
  // ls -f prints names in the folder's own unsorted order; splitting on newlines works because no
  // name in the tree contains one.
  const auto listed = vandrel::testing::run_command({"ls", "-f", vol().native()});
  for (std::size_t start = 0, end; (end = listed.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string name = listed.out.substr(start, end - start);
    if (name == "Readme" || name == "README") host_order.push_back(name);
  }
  EXPECT_EQ(readmes, host_order);
  std::vector<std::string> expected = {"z", ".hidden", "A", "b", "bad\xEF\xBF\xBDname", "broken", "docs", "pipe"};
  expected.insert(expected.end(), host_order.begin(), host_order.end());
  EXPECT_EQ(names, expected);
}

TEST_F(MountedReads, ListingFollowsLinksInsideAndNamesChildrenUnderThePathGiven) {
  struct Case {
    std::string path;
    std::string child;
  };
  // Children are named under the path given, so a listing through the link yields "/docs/inner",
  // not "/z/inner"; the relative "z/" is answered as "/z".
  for (const Case& c : {Case{"/z", "/z/inner"}, Case{"/docs", "/docs/inner"}, Case{"z/", "/z/inner"}}) {
    SCOPED_TRACE(c.path);
    const auto listing = session_->list_dir(0, c.path);
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ((*listing)[0].path, c.child);
  }
  // A name that is not UTF-8 is shown repaired, and the repaired path finds nothing.
  const auto details = session_->stat(0, "/bad\xEF\xBF\xBDname");
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error(), "No such file or directory (os error 2)");

  // Listing errors name the host path under vol, followed by the OS message and its errno: a plain
  // file gives 20, and a dangling link gives 2 because the listing follows the link.
  const std::string missing = (vol() / "missing").native();
  const std::string file = (vol() / "A").native();
  EXPECT_EQ(session_->list_dir(0, "/missing").error(),
            fmt::format("Cannot read '{}': No such file or directory (os error 2)", missing));
  EXPECT_EQ(session_->list_dir(0, "/A").error(), fmt::format("Cannot read '{}': Not a directory (os error 20)", file));
  EXPECT_EQ(session_->list_dir(0, "/broken").error(),
            fmt::format("Cannot read '{}': No such file or directory (os error 2)", (vol() / "broken").native()));
}

// In each utimensat pair, [0] is the access time and [1] the modification time. "A" gets times
// before 1970, which must read as null, and "b" gets exactly the epoch, written without a
// fraction. ".hidden" gets 5000 ns, expected as ".000005", and 123456789 ns, expected as all nine
// digits.
TEST_F(MountedReads, TimesBeforeTheEpochAreNullAndTheEpochIsWritten) {
  const timespec before[2] = {{-1, 0}, {-86400, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (vol() / "A").c_str(), before, AT_SYMLINK_NOFOLLOW), 0);
  const timespec epoch[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (vol() / "b").c_str(), epoch, AT_SYMLINK_NOFOLLOW), 0);
  const timespec fraction[2] = {{1, 5'000}, {2, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (vol() / ".hidden").c_str(), fraction, AT_SYMLINK_NOFOLLOW), 0);
  struct Case {
    std::string path;
    std::optional<std::string> modified, accessed;
  };
  const Case cases[] = {
      {"/A", std::nullopt, std::nullopt},
      {"/b", "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00+00:00"},
      {"/.hidden", "1970-01-01T00:00:02.123456789+00:00", "1970-01-01T00:00:01.000005+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto details = session_->stat(0, c.path);
    ASSERT_TRUE(details) << details.error();
    EXPECT_EQ(details->entry.modified_iso.text(), c.modified);
    EXPECT_EQ(details->entry.accessed_iso.text(), c.accessed);
  }
}

// "/" and "" both give the volume root, named after the folder "vol". A stat of "/docs" or
// "/broken" describes the link itself, while "/docs/inner" passes through the link and keeps the
// path as given.
TEST_F(MountedReads, DetailsDescribeTheEntryItself) {
  struct Case {
    std::string path;
    std::string name;
    std::string apfs;
    core::FileKind kind;
  };
  const Case cases[] = {
      {"/", "vol", "/", core::FileKind::directory},
      {"", "vol", "/", core::FileKind::directory},
      {"/z/inner", "inner", "/z/inner", core::FileKind::file},
      {"/docs", "docs", "/docs", core::FileKind::symlink},
      {"/docs/inner", "inner", "/docs/inner", core::FileKind::file},
      {"/broken", "broken", "/broken", core::FileKind::symlink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto details = session_->stat(0, c.path);
    ASSERT_TRUE(details) << details.error();
    EXPECT_EQ(details->entry.name, c.name);
    EXPECT_EQ(details->entry.path, c.apfs);
    EXPECT_EQ(details->entry.kind, c.kind);
    // Every case expects 1 here, the root directory included, along with no flags and no extents.
    EXPECT_EQ(details->nlink_or_children, 1);
    EXPECT_EQ(details->bsd_flags, 0u);
    EXPECT_EQ(details->internal_flags, 0u);
    EXPECT_TRUE(details->extents.empty());
    struct stat status{};
    // The root maps to vol itself; the other paths drop their leading '/' so that operator/
    // appends them instead of replacing vol. lstat compares link inodes for "/docs" and "/broken",
    // and it follows the link inside "/docs/inner" because only the last component stays
    // unfollowed.
    ASSERT_EQ(::lstat((c.apfs == "/" ? vol() : vol() / c.apfs.substr(1)).c_str(), &status), 0);
    EXPECT_EQ(details->entry.inode, status.st_ino);
  }
  EXPECT_EQ(session_->stat(0, "/missing").error(), "No such file or directory (os error 2)");
}

TEST_F(MountedReads, DetailsShowExtendedAttributes) {
  const std::filesystem::path file = vol() / "A";
  // lsetxattr sets each attribute on "A" and fails the test with the attribute's name if the call
  // is refused.
  const auto set = [&](const std::string& name, const std::string& value) {
    ASSERT_EQ(::lsetxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
  };
  set("user.text", "plain text\twith tab\n");
  set("user.empty", "");
  set("user.nul", std::string("ends in nul\0", 12));
  set("user.ctl", "bell\x07");
  set("user.c1", "c1 \xC2\x85 control");
  set("user.big", std::string(3900, 'x'));
  const auto details = session_->stat(0, "/A");
  ASSERT_TRUE(details) << details.error();
  // xattr_count stays 0 even though the details list six attributes.
  EXPECT_EQ(details->entry.xattr_count, 0u);
  std::map<std::string, core::XattrInfo> by_name;
  for (const core::XattrInfo& xattr : details->xattrs) by_name[xattr.name] = xattr;
  ASSERT_EQ(by_name.size(), 6u);

  // Tabs and newlines keep a UTF-8 preview; the NUL in user.nul, the bell in user.ctl and the C1
  // control in user.c1 each remove it.
  EXPECT_EQ(by_name["user.text"].preview_utf8, "plain text\twith tab\n");
  // The size counts bytes: 10 for "plain text", 1 for the tab, 8 for "with tab" and 1 for the
  // newline.
  EXPECT_EQ(by_name["user.text"].size_bytes, 20u);
  EXPECT_TRUE(by_name["user.text"].is_inline);
  EXPECT_EQ(by_name["user.empty"].preview_utf8, "");
  EXPECT_EQ(by_name["user.empty"].preview_hex, "");
  EXPECT_TRUE(by_name["user.empty"].is_inline);
  EXPECT_EQ(by_name["user.nul"].preview_utf8, std::nullopt);
  // The hex preview covers all 12 bytes, including the trailing NUL, in lower case.
  EXPECT_EQ(by_name["user.nul"].preview_hex, "656e647320696e206e756c00");
  EXPECT_EQ(by_name["user.ctl"].preview_utf8, std::nullopt);
  EXPECT_EQ(by_name["user.c1"].preview_utf8, std::nullopt);
  // A 3900-byte value is not inline, and its previews are cut to 96 characters of text and 32
  // bytes of hex.
  EXPECT_EQ(by_name["user.big"].size_bytes, 3900u);
  EXPECT_FALSE(by_name["user.big"].is_inline);
  EXPECT_EQ(by_name["user.big"].preview_utf8, std::string(96, 'x'));
  std::string hex_of_x;
  // 32 copies of "78", one for each 'x' byte in the hex preview.
  for (int i = 0; i < 32; ++i) hex_of_x += "78";
  EXPECT_EQ(by_name["user.big"].preview_hex, hex_of_x);
  // At most 3800 bytes count as inline (on another file: one file system
  // block holds the attributes of a file here).
  const std::string limit(3800, 'y');
  // "b" holds no other attributes, so the single 3800-byte value is all its attributes.
  ASSERT_EQ(::lsetxattr((vol() / "b").c_str(), "user.limit", limit.data(), limit.size(), 0), 0);
  const auto other = session_->stat(0, "/b");
  ASSERT_TRUE(other && other->xattrs.size() == 1);
  EXPECT_TRUE(other->xattrs[0].is_inline);
}

TEST_F(MountedReads, DetailsShowAtMost32Attributes) {
  const std::filesystem::path file = vol() / "b";
  // Forty attributes named user.a00 to user.a39, more than the details will show.
  for (int i = 0; i < 40; ++i) {
    const std::string name = fmt::format("user.a{:02}", i);
    ASSERT_EQ(::lsetxattr(file.c_str(), name.c_str(), "v", 1, 0), 0);
  }
  // 64 KiB holds all forty NUL-terminated names; listed is the byte count, terminators included.
  std::string names(65536, '\0');
  const ssize_t listed = ::llistxattr(file.c_str(), names.data(), names.size());
  ASSERT_GT(listed, 0);
  std::vector<std::string> host_order;
  // c_str() + start reads one name up to its NUL, and start then moves past that NUL.
  for (std::size_t start = 0; start < static_cast<std::size_t>(listed); start = names.find('\0', start) + 1)
    host_order.push_back(names.c_str() + start);
  // The session is expected to keep the host's order and drop every attribute after the first 32.
  host_order.resize(32);
  const auto details = session_->stat(0, "/b");
  ASSERT_TRUE(details) << details.error();
  std::vector<std::string> shown;
  for (const core::XattrInfo& xattr : details->xattrs) shown.push_back(xattr.name);
  EXPECT_EQ(shown, host_order);
}

}  // namespace
}  // namespace vandrel::app
