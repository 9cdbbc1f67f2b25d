/*
 * Sends raw HTTP requests to running WebDAV drives and checks their answers byte for byte. A suite
 * fixture starts one drive over the shared test volume once and reuses it; two tests start their
 * own drives instead, one over a freshly generated image with odd stored names and one that
 * demands a credential. The cases cover request-head limits, Host and Origin checks, refused
 * writes, byte ranges, fixed security headers, HEAD, PROPFIND depth and escaping, folder pages and
 * Basic authentication. Expected bodies come from the volume read directly, so the drive's output
 * is compared with the engine's own reads.
 */
#include "vandrel/drive/webdav_handler.h"

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "drive_test_support.h"
#include "vandrel/block/base64.h"
#include "vandrel/core/volume/session.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/drive/drive_credential.h"
#include "vandrel/drive/webdav_server.h"

namespace vandrel::drive {
namespace {

using test::http_exchange;
using test::get;

// One drive over the test volume for the whole suite.
class DriveRequests : public ::testing::Test {
 protected:
  // Runs once before the suite. The arguments are volume 0, no snapshot, port 0 and no credential,
  // and port 0 lets the system pick a free port, which port() reads back.
  static void SetUpTestSuite() {
    auto started = WebDavHandle::start(test::drive_container(), 0, std::nullopt, 0, false);
    ASSERT_TRUE(started) << started.error();
    // Takes the drive out of its owning handle so it outlives this function and serves every test
    // of the suite; TearDownTestSuite deletes it.
    drive_ = started->release();
  }
  static void TearDownTestSuite() {
    delete drive_;
    drive_ = nullptr;
  }
  static std::uint16_t port() { return drive_->info().port; }
  // Reads a file's whole contents straight from volume 0 as the expected body of a served file. A
  // failed read records a test failure and returns an empty string.
  static std::string file_bytes(std::string_view path) {
    const auto view = test::drive_container()->open_volume(0);
    const auto bytes = (*view)->read_file_all(path);
    EXPECT_TRUE(bytes);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : "";
  }

  // Shared by every test of the fixture, and null outside the suite's lifetime.
  static inline WebDavHandle* drive_ = nullptr;
};

TEST_F(DriveRequests, ChecksTheRequestHead) {
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string own_origin = fmt::format("Origin: http://127.0.0.1:{}\r\n", port());
  // Builds 63 named header lines plus one without a colon. The 64-line case therefore sits exactly
  // at the limit, which shows that a line lacking a colon still counts without failing the
  // request, and one more line gives 431.
  std::string sixty_four;
  for (int i = 0; i < 63; ++i) sixty_four += fmt::format("X-{}: v\r\n", i);
  sixty_four += "no colon here\r\n";
  // An empty status and body stand for a connection closed without any answer, as for a request
  // line with no target or nothing sent at all.
  struct Case {
    std::string name, request, status, body;
  };
  // "GET /" and " HTTP/1.1\n" add 15 bytes around the run of x, so 8192 - 15 gives a request line
  // of exactly 8192 bytes ended by a bare LF, which is accepted and answered 404, while one byte
  // more gives 431. Escapes are decoded and a query dropped, and ".." segments above the root stay
  // at the root. A broken escape, an encoded NUL and an absolute-form target all end as 404, and a
  // head cut off by the end of the stream is still answered.
  const Case cases[] = {
      {"line of 8192 bytes", "GET /" + std::string(8192 - 15, 'x') + " HTTP/1.1\n\r\n", "404 Not Found", "Not Found"},
      {"line of 8193 bytes", "GET /" + std::string(8193 - 15, 'x') + " HTTP/1.1\n\r\n",
       "431 Request Header Fields Too Large", "Header line too large"},
      {"header too long", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'y') + "\r\n\r\n",
       "431 Request Header Fields Too Large", "Header too large"},
      {"64 header lines", "GET /ten.txt HTTP/1.1\r\n" + sixty_four + "\r\n", "200 OK", "0123456789"},
      {"65 header lines", "GET /ten.txt HTTP/1.1\r\n" + sixty_four + "X-65: v\r\n\r\n",
       "431 Request Header Fields Too Large", "Too many headers"},
      {"upper-case host name", "GET / HTTP/1.1\r\nHOST: evil\r\n\r\n", "403 Forbidden", "Invalid Host header"},
      {"later host wins", "GET /ten.txt HTTP/1.1\r\nhost: localhost\r\nhost: evil\r\n\r\n", "403 Forbidden",
       "Invalid Host header"},
      {"other loopback", "GET / HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n", "403 Forbidden", "Invalid Host header"},
      {"host with port", "GET /ten.txt HTTP/1.1\r\nHost: localhost:5\r\n\r\n", "200 OK", "0123456789"},
      {"no host", "GET /ten.txt HTTP/1.1\r\n\r\n", "200 OK", "0123456789"},
      {"own origin", "GET /ten.txt HTTP/1.1\r\n" + host + own_origin + "\r\n", "200 OK", "0123456789"},
      {"null origin", "GET /ten.txt HTTP/1.1\r\n" + host + "Origin: null\r\n\r\n", "403 Forbidden",
       "Cross-origin access denied"},
      {"other port", "GET /ten.txt HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:3000\r\n\r\n", "403 Forbidden",
       "Cross-origin access denied"},
      {"file origin", "GET / HTTP/1.1\r\n" + host + "Origin: file://\r\n\r\n", "403 Forbidden",
       "Cross-origin access denied"},
      {"cross-site fetch", "GET /ten.txt HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n\r\n", "403 Forbidden",
       "Cross-origin access denied"},
      {"same-site fetch", "GET /ten.txt HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-site\r\n\r\n", "403 Forbidden",
       "Cross-origin access denied"},
      {"lower-case method", "get /ten.txt HTTP/1.1\r\n" + host + "\r\n", "200 OK", "0123456789"},
      {"MKCOL", "MKCOL /new HTTP/1.1\r\n" + host + "\r\n", "403 Forbidden",
       "Vandrel Virtual Drive is mounted read-only to protect APFS container integrity."},
      {"PUT with a body", "PUT /ten.txt HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", "403 Forbidden",
       "Vandrel Virtual Drive is mounted read-only to protect APFS container integrity."},
      {"PATCH", "PATCH / HTTP/1.1\r\n" + host + "\r\n", "405 Method Not Allowed", "Method Not Allowed"},
      {"TRACE", "TRACE / HTTP/1.1\r\n" + host + "\r\n", "405 Method Not Allowed", "Method Not Allowed"},
      {"missing path", "GET /nothing HTTP/1.1\r\n" + host + "\r\n", "404 Not Found", "Not Found"},
      {"NUL in the path", "GET /ten.txt%00.png HTTP/1.1\r\n" + host + "\r\n", "404 Not Found", "Not Found"},
      {"encoded space and query", "GET /a%20b/inner.txt?x=1 HTTP/1.1\r\n" + host + "\r\n", "200 OK", "inner"},
      {"climbing above the root", "GET /../../ten.txt HTTP/1.1\r\n" + host + "\r\n", "200 OK", "0123456789"},
      {"broken escape", "GET /a%2 HTTP/1.1\r\n" + host + "\r\n", "404 Not Found", "Not Found"},
      {"absolute form", fmt::format("GET http://127.0.0.1:{}/ten.txt HTTP/1.1\r\n", port()) + host + "\r\n",
       "404 Not Found", "Not Found"},
      {"head ended by the stream", "GET /ten.txt HTTP/1.1\r\n" + host, "200 OK", "0123456789"},
      {"no target", "GET\r\n\r\n", "", ""},
      {"nothing sent", "", "", ""},
  };
  // Each case uses its own connection. Write methods get 403 with the read-only message, while
  // PATCH and TRACE get 405, and a 405 must come without any Allow header.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Reply reply = http_exchange(port(), c.request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    if (c.status == "405 Method Not Allowed") EXPECT_FALSE(reply.header("Allow"));
  }
}

// Simple answers carry Content-Length, the three hardening headers and Connection: close, in
// exactly this order. OPTIONS adds the DAV class and the four methods served, and it is answered
// for any path, even a missing one, with no Host header.
TEST_F(DriveRequests, SimpleAnswersCarryTheFixedHead) {
  EXPECT_EQ(get(port(), "/nothing").head,
            "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nX-Content-Type-Options: nosniff\r\n"
            "X-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n");
  const test::Reply options = http_exchange(port(), "OPTIONS /anything HTTP/1.1\r\n\r\n");
  EXPECT_EQ(options.head,
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
            "Referrer-Policy: no-referrer\r\nConnection: close\r\nDAV: 1\r\nAllow: OPTIONS, PROPFIND, GET, HEAD\r\n"
            "MS-Author-Via: DAV\r\n\r\n");
}

// Only one well-formed bytes range is honoured. A suffix takes the last N bytes, so bytes=-3 on 10
// bytes gives 10 - 3 = 7, that is 7-9, and -20 is clamped to 0-9. Only the first range of a list
// is served. A zero suffix, a start at or past the end, a reversed range, non-digits, an inner
// blank or another unit all fall back to the whole file with 200 and no Content-Range, never 416.
TEST_F(DriveRequests, ServesRangesOfAFile) {
  struct Case {
    const char* range;
    const char* status;
    const char* content_range;  // nullptr: none
    const char* body;
  };
  const Case cases[] = {
      {"bytes=0-0", "206 Partial Content", "bytes 0-0/10", "0"},
      {"bytes=5-", "206 Partial Content", "bytes 5-9/10", "56789"},
      {"bytes=-3", "206 Partial Content", "bytes 7-9/10", "789"},
      {"bytes=-20", "206 Partial Content", "bytes 0-9/10", "0123456789"},
      {"bytes=0-1,3-4", "206 Partial Content", "bytes 0-1/10", "01"},
      {"bytes=-0", "200 OK", nullptr, "0123456789"},
      {"bytes=10-", "200 OK", nullptr, "0123456789"},
      {"bytes=5-3", "200 OK", nullptr, "0123456789"},
      {"bytes=a-b", "200 OK", nullptr, "0123456789"},
      {"bytes=5 -6", "200 OK", nullptr, "0123456789"},
      {"items=0-1", "200 OK", nullptr, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const test::Reply reply = get(port(), "/ten.txt", fmt::format("Range: {}\r\n", c.range));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Range"),
              c.content_range ? std::optional<std::string>(c.content_range) : std::nullopt);
    EXPECT_EQ(reply.body, c.body);
    // Content-Length must equal the bytes actually sent, for partial and whole answers alike.
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(std::string_view(c.body).size()));
  }
  // An empty file has no satisfiable range, so the range is ignored and the answer is 200 with
  // length 0.
  const test::Reply empty = get(port(), "/empty.bin", "Range: bytes=0-5\r\n");
  EXPECT_EQ(empty.status, "200 OK");
  EXPECT_EQ(empty.header("Content-Length"), "0");
}

// A served file carries the sandbox directive of the Content-Security-Policy standard, which keeps
// an HTML page from the volume from running script in a browser. It carries no CORS allowance, and
// HEAD repeats the same policy.
TEST_F(DriveRequests, FileAnswersAreSandboxed) {
  const test::Reply page = get(port(), "/page.html");
  EXPECT_EQ(page.status, "200 OK");
  EXPECT_EQ(page.head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 25\r\n"
            "Accept-Ranges: bytes\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
            "Referrer-Policy: no-referrer\r\nContent-Security-Policy: sandbox; default-src 'none'\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_FALSE(page.header("Access-Control-Allow-Origin"));
  const test::Reply head = http_exchange(port(), "HEAD /page.html HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.header("Content-Security-Policy"), "sandbox; default-src 'none'");
}

// HEAD on a file sends exactly one Content-Length, the file's size, together with the type and
// Accept-Ranges a GET would send, and no body. A folder is typed httpd/unix-directory. A missing
// path gets 404 with length 0, not the 9 bytes of the GET's "Not Found" body.
TEST_F(DriveRequests, HeadAnnouncesTheSizeOnce) {
  const test::Reply file = http_exchange(port(), "HEAD /ten.txt HTTP/1.1\r\n\r\n");
  EXPECT_EQ(file.status, "200 OK");
  EXPECT_EQ(file.header_lines("Content-Length"), 1u);
  EXPECT_EQ(file.header("Content-Length"), "10");
  EXPECT_EQ(file.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(file.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(file.body, "");
  const test::Reply folder = http_exchange(port(), "HEAD /a%20b HTTP/1.1\r\n\r\n");
  EXPECT_EQ(folder.header("Content-Type"), "httpd/unix-directory");
  const test::Reply missing = http_exchange(port(), "HEAD /nothing HTTP/1.1\r\n\r\n");
  EXPECT_EQ(missing.status, "404 Not Found");
  EXPECT_EQ(missing.header("Content-Length"), "0");
  EXPECT_EQ(missing.body, "");
}

TEST_F(DriveRequests, UnreadableFilesAreNotFound) {
  // Its details read well, its compressed bytes do not: not a success with
  // an empty body.
  ASSERT_EQ(http_exchange(port(), "HEAD /broken.txt HTTP/1.1\r\n\r\n").status, "200 OK");
  const test::Reply broken = get(port(), "/broken.txt");
  EXPECT_EQ(broken.status, "404 Not Found");
  EXPECT_EQ(broken.body, "Not Found");
}

// Each file must be served whole, and a suffix range of 300000 must give its tail.
TEST_F(DriveRequests, StreamsLargeAndCompressedFilesWhole) {
  for (const char* path : {"/big.bin", "/inline.bin", "/fork.bin"}) {
    SCOPED_TRACE(path);
    const test::Reply reply = get(port(), path);
    EXPECT_EQ(reply.status, "200 OK");
    // EXPECT_TRUE on a comparison keeps a failure from printing both bodies in full.
    EXPECT_TRUE(reply.body == file_bytes(path));
    const test::Reply tail = get(port(), path, "Range: bytes=-300000\r\n");
    const std::string whole = file_bytes(path);
    // std::min keeps the expected tail start at zero for a file shorter than 300000 bytes,
    // matching the drive's clamping of a suffix range to the file size.
    EXPECT_TRUE(tail.body == whole.substr(whole.size() - std::min<std::size_t>(whole.size(), 300000)));
  }
}

TEST_F(DriveRequests, PropfindListsOneLevelUnlessDepthIsZero) {
  // The parsed document is returned along with the D:response nodes because pugixml nodes point
  // into their document and are invalid once it is destroyed.
  const auto responses = [](const std::string& xml) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml.c_str())) << xml;
    std::vector<pugi::xml_node> found;
    for (auto node : document.child("D:multistatus").children("D:response")) found.push_back(node);
    return std::make_pair(std::move(document), found);
  };
  // Depth 0 answers with the folder itself only.
  const test::Reply zero = http_exchange(port(), "PROPFIND / HTTP/1.1\r\nDepth: 0\r\n\r\n");
  EXPECT_EQ(zero.status, "207 Multi-Status");
  EXPECT_EQ(zero.header("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_EQ(responses(zero.body).second.size(), 1u);

  // With no Depth header the listing goes one level: the root comes first, as a collection, and
  // then each child.
  const test::Reply one = http_exchange(port(), "PROPFIND / HTTP/1.1\r\n\r\n");
  auto [document, found] = responses(one.body);
  ASSERT_GE(found.size(), 2u);
  EXPECT_STREQ(found[0].child_value("D:href"), "/");
  EXPECT_TRUE(found[0].child("D:propstat").child("D:prop").child("D:resourcetype").child("D:collection"));
  // Keys are hrefs as sent, with names percent-encoded in them, while display names keep the
  // characters, XML-escaped in the body and read back unescaped by pugixml. The 0x01 control byte
  // stays %01 in the href but is replaced in the display name.
  std::map<std::string, pugi::xml_node> by_href;
  for (auto node : found) by_href[node.child_value("D:href")] = node.child("D:propstat").child("D:prop");
  ASSERT_TRUE(by_href.contains("/a%20b/"));
  // A folder has no content length, and its href ends with a slash.
  EXPECT_FALSE(by_href["/a%20b/"].child("D:getcontentlength"));
  ASSERT_TRUE(by_href.contains("/%3C%26%27%22.txt"));
  EXPECT_STREQ(by_href["/%3C%26%27%22.txt"].child_value("D:displayname"), "<&'\".txt");
  ASSERT_TRUE(by_href.contains("/ctl%01name"));
  EXPECT_STREQ(by_href["/ctl%01name"].child_value("D:displayname"), "ctl\xEF\xBF\xBDname");
  ASSERT_TRUE(by_href.contains("/ten.txt"));
  EXPECT_STREQ(by_href["/ten.txt"].child_value("D:getcontentlength"), "10");
  EXPECT_STREQ(by_href["/ten.txt"].child_value("D:getcontenttype"), "text/plain; charset=utf-8");
  EXPECT_STREQ(by_href["/ten.txt"].child_value("D:getlastmodified"), "Sat, 01 Jun 2024 12:00:00 GMT");

  // Depth infinity on a file still yields a single response, and a missing path gives 404 instead
  // of a multistatus.
  const test::Reply file = http_exchange(port(), "PROPFIND /ten.txt HTTP/1.1\r\nDepth: infinity\r\n\r\n");
  EXPECT_EQ(responses(file.body).second.size(), 1u);
  EXPECT_EQ(http_exchange(port(), "PROPFIND /nothing HTTP/1.1\r\n\r\n").status, "404 Not Found");
}

// Each entry links by its percent-encoded href and shows its name HTML-escaped, and folders link
// with a trailing slash. The root has no Parent row, while other folders link to ../. The page's
// policy allows only inline styles.
TEST_F(DriveRequests, FolderPagesEscapeNamesAndLinkTheParent) {
  const test::Reply root = get(port(), "/");
  EXPECT_EQ(root.status, "200 OK");
  EXPECT_EQ(root.header("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");
  EXPECT_EQ(root.body.find("<td>Parent</td>"), std::string::npos);
  EXPECT_NE(root.body.find("<a href='/%3C%26%27%22.txt'>&lt;&amp;&apos;&quot;.txt</a>"), std::string::npos);
  EXPECT_NE(root.body.find("<a href='/ctl%01name'>ctl\xEF\xBF\xBDname</a>"), std::string::npos);
  EXPECT_NE(root.body.find("<a href='/a%20b/'>a b</a></td><td>Directory</td>"), std::string::npos);
  // A Range on a folder page is ignored, so the page comes whole with 200, and its title shows the
  // decoded path.
  const test::Reply inner = get(port(), "/a%20b/", "Range: bytes=0-1\r\n");
  EXPECT_EQ(inner.status, "200 OK");
  EXPECT_NE(inner.body.find("<tr><td><a href='../'>..</a></td><td>Parent</td><td>-</td></tr>"), std::string::npos);
  EXPECT_NE(inner.body.find("<title>Vandrel \xE2\x80\x94 /a b</title>"), std::string::npos);
}

// Hrefs are built from stored names, which may carry surrounding blanks, a
// trailing carriage return, tabs or a backslash: each one a listing hands
// out must lead back to its entry, whose bytes the engine reads alike.
TEST(DriveHrefs, EveryListedHrefLeadsBackToItsEntry) {
  const vandrel::testing::TempDir dir;
  const std::filesystem::path image = dir / "names.img";
  // Builds a fresh image from the fixture tool's names profile, so the odd names below exist on
  // disk.
  ASSERT_EQ(vandrel::testing::run_command({VANDREL_APFS_FIXTURE, "profile", "names", image.string()}).exit_code, 0);
  auto session = core::ApfsSession::open(image);
  ASSERT_TRUE(session) << session.error().message();
  const auto container = (*session)->container();
  auto started = WebDavHandle::start(container, 0, std::nullopt, 0, false);
  ASSERT_TRUE(started) << started.error();
  const std::uint16_t port = (*started)->info().port;
  const auto view = container->open_volume(0);
  ASSERT_TRUE(view);

  // Visits every folder with Depth 1 PROPFINDs, using folders as a stack of hrefs still to list.
  // The first response of each listing must be the folder's own href exactly as it was asked, and
  // the children follow it.
  std::vector<std::string> folders{"/"};
  std::set<std::string> files;
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    const test::Reply listed = http_exchange(port, "PROPFIND " + folder + " HTTP/1.1\r\nDepth: 1\r\n\r\n");
    ASSERT_EQ(listed.status, "207 Multi-Status") << folder;
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(listed.body.c_str()));
    bool first = true;
    for (auto response : document.child("D:multistatus").children("D:response")) {
      const std::string href = response.child_value("D:href");
      if (std::exchange(first, false)) {
        EXPECT_EQ(href, folder);
        continue;
      }
      // A child href that ends in a slash is a folder to visit later, and any other is a file.
      if (href.ends_with('/')) {
        folders.push_back(href);
      } else {
        files.insert(href);
      }
    }
  }
  // Every stored name of the volume comes back, odd ones included.
  for (const char* href : {"/notes%20", "/%20leading", "/a%5Cb", "/a/b",
                           "/.HFS%2B%20Private%20Directory%20Data%0D/iNode12", "/%09tabbed%09/inner.txt"})
    EXPECT_TRUE(files.contains(href)) << href;
  // Every file href must GET 200, and a Depth 0 PROPFIND on it must return the identical href. Its
  // body must equal what the engine reads at the decoded path.
  for (const std::string& href : files) {
    SCOPED_TRACE(href);
    const test::Reply reply = get(port, href);
    ASSERT_EQ(reply.status, "200 OK");
    const test::Reply head = http_exchange(port, "PROPFIND " + href + " HTTP/1.1\r\nDepth: 0\r\n\r\n");
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(head.body.c_str()));
    const std::string shown = document.child("D:multistatus").child("D:response").child_value("D:href");
    EXPECT_EQ(shown, href);
    std::string path;
    // Decodes %XY escapes by hand, so /notes%20 becomes "/notes " and %5C a backslash. A '%'
    // without two characters after it is copied as it is.
    for (std::size_t i = 0; i < href.size(); ++i) {
      if (href[i] == '%' && i + 2 < href.size()) {
        path += static_cast<char>(std::stoi(href.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        path += href[i];
      }
    }
    const auto bytes = (*view)->read_file_all(path);
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(reply.body, std::string(vandrel::host::as_chars(*bytes)));
  }
}

// A drive started with its last argument true demands Basic credentials: user vandrel and the
// drive's token. Only the exact scheme "Basic" with the padded base64 of "vandrel:token" passes,
// and blanks around the value are tolerated. Unpadded base64, a differently cased user or scheme,
// a wrong token, no header at all, and even OPTIONS are refused.
TEST(DriveCredentials, AdmitOnlyTheExactBasicCredential) {
  auto started = WebDavHandle::start(test::drive_container(), 0, std::nullopt, 0, true);
  ASSERT_TRUE(started) << started.error();
  const std::uint16_t port = (*started)->info().port;
  const std::string token = (*started)->token();
  const auto basic = [](std::string_view user_token) {
    return block::encode_base64(std::as_bytes(std::span(user_token.data(), user_token.size())));
  };
  const std::string good = basic("vandrel:" + token);
  std::string unpadded = basic("vandrel:" + token + "x");  // 42 bytes: encodes with padding
  // With the 32-character token the server test's pattern shows, "vandrel:" plus the token is 40
  // bytes, 13 groups of three plus one byte. Its base64 therefore ends in two '=' signs, which the
  // next line strips.
  unpadded = basic("vandrel:" + token);
  while (unpadded.ends_with('=')) unpadded.pop_back();
  struct Case {
    std::string name, request, status;
  };
  const Case cases[] = {
      {"right credential", "GET /ten.txt HTTP/1.1\r\nAuthorization: Basic " + good + "\r\n\r\n", "200 OK"},
      {"surrounding blanks", "GET /ten.txt HTTP/1.1\r\nAuthorization: Basic   " + good + "  \r\n\r\n", "200 OK"},
      {"no padding", "GET /ten.txt HTTP/1.1\r\nAuthorization: Basic " + unpadded + "\r\n\r\n", "401 Unauthorized"},
      {"user in capitals", "GET /ten.txt HTTP/1.1\r\nAuthorization: Basic " + basic("VANDREL:" + token) + "\r\n\r\n",
       "401 Unauthorized"},
      {"lower-case scheme", "GET /ten.txt HTTP/1.1\r\nAuthorization: basic " + good + "\r\n\r\n", "401 Unauthorized"},
      {"wrong token", "GET /ten.txt HTTP/1.1\r\nAuthorization: Basic " + basic("vandrel:nope") + "\r\n\r\n",
       "401 Unauthorized"},
      {"none", "GET /ten.txt HTTP/1.1\r\n\r\n", "401 Unauthorized"},
      {"OPTIONS without one", "OPTIONS / HTTP/1.1\r\n\r\n", "401 Unauthorized"},
  };
  // Each case uses its own connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Reply reply = http_exchange(port, c.request);
    EXPECT_EQ(reply.status, c.status);
    // Every refusal must carry the Basic challenge naming the drive's realm and a fixed body.
    if (c.status == "401 Unauthorized") {
      EXPECT_EQ(reply.header("WWW-Authenticate"), "Basic realm=\"Vandrel Virtual Drive\"");
      EXPECT_EQ(reply.body, "Authentication required");
    }
  }
}

}  // namespace
}  // namespace vandrel::drive
