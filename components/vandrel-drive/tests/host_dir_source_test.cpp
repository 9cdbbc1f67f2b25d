/*
 * Tests a host folder served as a drive. The fixture builds a temporary tree beside an "outside"
 * folder, with relative and absolute links pointing inside, outside and nowhere, names that cannot
 * be looked up, a FIFO and files with set times, then starts a drive on it. The first two tests
 * send raw HTTP through the shared test helpers: GETs check what each path reaches, and a PROPFIND
 * listing is parsed with pugixml. The last test skips the server and calls host_stat_entry and
 * host_read_range on a source from open_host_source.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "drive_test_support.h"
#include "vandrel/drive/webdav_server.h"
#include "vandrel/drive/webdav_source.h"

#include <pugixml.hpp>
#include <algorithm>
#include <map>

namespace vandrel::drive {
namespace {

namespace fs = std::filesystem;

// Binary mode writes the bytes unchanged, and an existing file at the path is overwritten.
void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// A served folder with links inside and outside it, odd names and kinds, and
// a secret beside it that no request may reach.
class HostFolderDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The outside folder sits beside the served root, so the relative link "../outside/secret.txt"
    // made from inside the root lands on a real file that every request must fail to reach.
    outside_ = dir_.path() / "outside";
    root_ = dir_.path() / "served";
    fs::create_directories(root_ / "docs");
    fs::create_directories(outside_);
    write_text(outside_ / "secret.txt", "SECRET");
    write_text(root_ / "docs" / "a.txt", "hello docs");
    write_text(root_ / "ten.txt", "0123456789");
    fs::create_symlink("docs/a.txt", root_ / "inside-link");
    fs::create_symlink("docs", root_ / "folder-link");
    fs::create_symlink("../outside/secret.txt", root_ / "outside-link");
    fs::create_symlink(outside_, root_ / "outside-folder");
    fs::create_symlink("nowhere", root_ / "dangling");
    // Absolute links: inside the root they are followed as relative ones
    // are; one that only passes through the root on its way out is not.
    const fs::path canonical_root = fs::canonical(root_);
    // These links are built from the canonical root, so their text names the root exactly as it
    // resolves, with any links in the temporary directory's own path already followed.
    fs::create_symlink(canonical_root / "docs" / "a.txt", root_ / "abs-inside");
    fs::create_symlink(canonical_root / "docs", root_ / "abs-folder");
    fs::create_symlink(canonical_root, root_ / "abs-root");
    // This link enters the root and then climbs out with "..", so it resolves to the outside
    // secret and must give 404 like any other escape.
    fs::create_symlink(canonical_root.string() + "/../outside/secret.txt", root_ / "abs-through");
    // A backslash in a name, a trailing blank and a byte that is not UTF-8 each make a name that
    // no request path can reach, since lookups treat a backslash as a separator and trim blanks.
    write_text(root_ / "back\\slash", "bs");
    write_text(root_ / "notes ", "trailing blank");
    write_text(root_ / std::string("bad\xff"
                                   "name"),
               "bad");
    // The FIFO is an entry of kind other, reported with size 0.
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
    write_text(root_ / "old.txt", "old");
    // One day before the epoch (-86400 s): the listing then shows the epoch, and stat gives no
    // modified time at all.
    const timespec times[2] = {{.tv_sec = -86400, .tv_nsec = 0}, {.tv_sec = -86400, .tv_nsec = 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "old.txt").c_str(), times, 0), 0);
    // 123000000 ns is kept to the millisecond in the ISO text (".123") and dropped from the HTTP
    // date.
    const timespec exact[2] = {{.tv_sec = 1717243200, .tv_nsec = 123000000},
                               {.tv_sec = 1717243200, .tv_nsec = 123000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "ten.txt").c_str(), exact, 0), 0);
    // The label "Served Data" becomes the root's displayname in PROPFIND; the port is read back
    // from info() afterwards.
    auto started = WebDavHandle::start_host_dir(root_, 3, "Served Data", 0, false);
    ASSERT_TRUE(started) << started.error();
    drive_ = *std::move(started);
  }

  [[nodiscard]] std::uint16_t port() const { return drive_->info().port; }

  testing::TempDir dir_;
  fs::path root_, outside_;
  std::unique_ptr<WebDavHandle> drive_;
};

// Each case is a GET whose status and, where given, body are checked. A leading ".." stays at the
// root, and a percent-encoded ".." or an embedded NUL is refused. "/docs" gives no body because a
// folder's reply text is not checked here.
TEST_F(HostFolderDrive, ServesOnlyWhatLiesBeneathTheRoot) {
  struct Case {
    const char* target;
    const char* status;
    const char* body;
  };
  const Case cases[] = {
      {"/ten.txt", "200 OK", "0123456789"},
      {"/../ten.txt", "200 OK", "0123456789"},
      {"/./docs/../ten.txt", "200 OK", "0123456789"},
      {"/inside-link", "200 OK", "hello docs"},
      {"/folder-link/a.txt", "200 OK", "hello docs"},
      {"/abs-inside", "200 OK", "hello docs"},
      {"/abs-folder/a.txt", "200 OK", "hello docs"},
      {"/abs-root/abs-folder/../ten.txt", "200 OK", "0123456789"},
      {"/abs-through", "404 Not Found", "Not Found"},
      {"/docs%5ca.txt", "200 OK", "hello docs"},        // a backslash is a separator,
      {"/back%5cslash", "404 Not Found", "Not Found"},  // also where a name holds it
      {"/notes%20", "404 Not Found", "Not Found"},      // and blanks are trimmed
      {"/ten.txt%20%09", "200 OK", "0123456789"},
      {"/outside-link", "404 Not Found", "Not Found"},
      {"/outside-folder/secret.txt", "404 Not Found", "Not Found"},
      {"/dangling", "404 Not Found", "Not Found"},
      {"/../outside/secret.txt", "404 Not Found", "Not Found"},
      {"/%2e%2e/outside/secret.txt", "404 Not Found", "Not Found"},
      {"/ten.txt%00", "404 Not Found", "Not Found"},
      {"/docs", "200 OK", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const test::Reply reply = test::get(port(), c.target);
    EXPECT_EQ(reply.status, c.status);
    if (c.body) {
      EXPECT_EQ(reply.body, c.body);
    }
    // Checked on every reply, error pages included, so no path may leak the outside file's content
    // in any form.
    EXPECT_EQ(reply.body.find("SECRET"), std::string::npos);
  }
  // Range ends are inclusive: bytes 3 to 5 of "0123456789" are the three bytes "345".
  const test::Reply range = test::get(port(), "/ten.txt", "Range: bytes=3-5\r\n");
  EXPECT_EQ(range.status, "206 Partial Content");
  EXPECT_EQ(range.body, "345");
}

TEST_F(HostFolderDrive, ListsEntriesAsTheirLookupsSeeThem) {
  // Depth 1 lists the root and its direct children only; folders come back with a trailing slash
  // in their hrefs.
  const test::Reply reply = test::http_exchange(port(), "PROPFIND / HTTP/1.1\r\nDepth: 1\r\n\r\n");
  ASSERT_EQ(reply.status, "207 Multi-Status");
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(reply.body.c_str()));
  std::vector<std::string> hrefs;
  std::map<std::string, pugi::xml_node> props;
  // Each response's properties are keyed by its href, so later checks can look up an entry by
  // path.
  for (auto response : document.child("D:multistatus").children("D:response")) {
    hrefs.push_back(response.child_value("D:href"));
    props[hrefs.back()] = response.child("D:propstat").child("D:prop");
  }
  ASSERT_FALSE(hrefs.empty());
  EXPECT_EQ(hrefs.front(), "/");
  EXPECT_STREQ(props["/"].child_value("D:displayname"), "Served Data");
  // Sorted because the order of the children is not part of what is tested; the root is checked
  // apart as the first response.
  std::vector<std::string> children(hrefs.begin() + 1, hrefs.end());
  std::sort(children.begin(), children.end());
  // Links leading outside or nowhere, a name that is not UTF-8, one with a
  // backslash and one with a surrounding blank cannot be looked up under
  // their listed paths: left out. Links inside, absolute or relative, are
  // listed with their targets' kinds.
  EXPECT_EQ(children, (std::vector<std::string>{"/abs-folder/", "/abs-inside", "/abs-root/", "/docs/", "/folder-link/",
                                                "/inside-link", "/old.txt", "/pipe", "/ten.txt"}));
  EXPECT_STREQ(props["/abs-inside"].child_value("D:getcontentlength"), "10");
  EXPECT_STREQ(props["/inside-link"].child_value("D:displayname"), "inside-link");
  EXPECT_STREQ(props["/inside-link"].child_value("D:getcontentlength"), "10");
  EXPECT_TRUE(props["/folder-link/"].child("D:resourcetype").child("D:collection"));
  EXPECT_STREQ(props["/pipe"].child_value("D:getcontentlength"), "0");
  EXPECT_STREQ(props["/old.txt"].child_value("D:getlastmodified"), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_STREQ(props["/ten.txt"].child_value("D:getlastmodified"), "Sat, 01 Jun 2024 12:00:00 GMT");
}

TEST_F(HostFolderDrive, EntriesCarryTheHostDetails) {
  // The source is opened on the canonical root directly, with no server in between.
  const auto source = open_host_source(fs::canonical(root_), "Served Data");
  ASSERT_TRUE(source) << source.error();
  const auto& folder = std::get<WebDavSource::HostDir>(source->kind);
  const auto ten = host_stat_entry(folder, "Served Data", "/ten.txt");
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->name, "ten.txt");
  EXPECT_EQ(ten->kind, core::FileKind::file);
  EXPECT_EQ(ten->size_bytes, 10u);
  EXPECT_EQ(ten->permissions, "-rw-r--r--");
  EXPECT_EQ(ten->modified_iso.text(), "2024-06-01T12:00:00.123+00:00");
  const auto docs = host_stat_entry(folder, "Served Data", "docs");
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->kind, core::FileKind::directory);
  EXPECT_EQ(docs->size_bytes, 0u);
  EXPECT_EQ(docs->permissions, "drwxr-xr-x");
  const auto pipe = host_stat_entry(folder, "", "/pipe");
  ASSERT_TRUE(pipe);
  EXPECT_EQ(pipe->kind, core::FileKind::other);
  // A time before the epoch leaves modified_iso empty rather than holding a negative date.
  EXPECT_FALSE(host_stat_entry(folder, "", "/old.txt")->modified_iso);
  const auto escape = host_stat_entry(folder, "", "/outside-link");
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error(), "Path escapes mounted APFS root");
  // An offset past the end of a 10-byte file gives an empty buffer, not an error, while reading a
  // folder fails.
  const auto past_end = host_read_range(folder, "/ten.txt", 20, 5);
  ASSERT_TRUE(past_end);
  EXPECT_TRUE(past_end->empty());
  EXPECT_FALSE(host_read_range(folder, "/docs", 0, 5));
}

}  // namespace
}  // namespace vandrel::drive
