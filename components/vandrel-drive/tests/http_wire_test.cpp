/*
 * Table-driven unit tests of the HTTP and WebDAV wire helpers: byte-range parsing, the Host and
 * Origin checks, percent coding, XML escaping, MIME guessing, HTTP dates and white-space
 * splitting. Each loop names its case with SCOPED_TRACE so a failure shows which input broke.
 */
#include "vandrel/drive/http_wire.h"

#include <gtest/gtest.h>

#include "vandrel/drive/webdav_documents.h"

namespace vandrel::drive {
namespace {

// Results are inclusive first and last offsets. With size 10: "-3" gives 7 to 9, "-20" clamps to 0
// to 9, and "2-100" clamps to 2 to 9. A start at or past the size, a reversed range, an empty
// file, "-0", a number one past the largest 64-bit value, inner blanks or a unit other than
// lowercase "bytes" all give nothing.
TEST(ParseRange, FollowsTheFirstRangeOfABytesValue) {
  using Range = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    const char* value;
    std::uint64_t size;
    Range expected;
  };
  const Case cases[] = {
      {"bytes=0-0", 10, std::pair{0, 0}},
      {"bytes=5-", 10, std::pair{5, 9}},
      {"bytes=-3", 10, std::pair{7, 9}},
      {"bytes=-20", 10, std::pair{0, 9}},
      {"bytes=0-1,3-4", 10, std::pair{0, 1}},
      {"bytes=2-100", 10, std::pair{2, 9}},
      {"bytes=+2-+3", 10, std::pair{2, 3}},
      {"bytes= 4-5 ", 10, std::pair{4, 5}},
      {"bytes=-0", 10, std::nullopt},
      {"bytes=10-", 10, std::nullopt},
      {"bytes=5-3", 10, std::nullopt},
      {"bytes=a-b", 10, std::nullopt},
      {"bytes=5 -6", 10, std::nullopt},
      {"items=0-1", 10, std::nullopt},
      {"Bytes=0-1", 10, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=5", 10, std::nullopt},
      {"bytes=-", 10, std::nullopt},
      {"bytes=18446744073709551616-", 10, std::nullopt},
      {"bytes=0-18446744073709551616", 10, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_range(c.value, c.size), c.expected);
  }
}

// The port part is not checked, even when it is not a number; case and surrounding blanks are
// ignored, but a trailing dot, another loopback address or a longer name is refused.
TEST(IsAllowedLocalhostHost, AcceptsLoopbackNamesWithAnyPort) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost:5", true},   {"127.0.0.1", true},       {"LOCALHOST", true},   {" 127.0.0.1:99999 ", true},
      {"[::1]", true},         {"[::1]:x", true},         {"localhost:1", true}, {"127.0.0.2", false},
      {"127.0.0.10", false},   {"localhost.", false},     {"[::1]x", false},     {"", false},
      {"evil.example", false}, {"localhost.evil", false},
  };
  for (const auto& [host, allowed] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(is_allowed_localhost_host(host), allowed);
  }
}

TEST(IsAllowedOrigin, AcceptsOnlyTheDrivesOwnOrigin) {
  struct Case {
    std::optional<std::string_view> origin, site;
    bool allowed;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {"http://127.0.0.1:8080", std::nullopt, true},
      {"HTTP://LOCALHOST:8080", "same-origin", true},
      {std::nullopt, "none", true},
      {"null", std::nullopt, false},
      {"http://127.0.0.1:3000", std::nullopt, false},
      {"http://127.0.0.1:8080/app", std::nullopt, false},
      {"https://127.0.0.1:8080", std::nullopt, false},
      {"http://[::1]:8080", std::nullopt, false},
      {"file://", std::nullopt, false},
      {"chrome-extension://x", std::nullopt, false},
      {std::nullopt, "cross-site", false},
      {std::nullopt, "same-site", false},
      {"http://127.0.0.1:8080", "cross-site", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin.value_or("-")) + " " + std::string(c.site.value_or("-")));
    EXPECT_EQ(is_allowed_origin(c.origin, c.site, 8080), c.allowed);
  }
}

// Malformed escapes stay literal and "+" is not a space. A decoded byte that is not valid UTF-8
// becomes the replacement sequence, and "%00" yields a real NUL, which the s suffix keeps inside
// the string. Encoding keeps "/" and the unreserved "-._~" and escapes every other byte, each byte
// of a multibyte character included.
TEST(PercentCoding, DecodesPairsAndEncodesEveryOtherByte) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> decoded[] = {
      {"/a%20b", "/a b"}, {"/a%2", "/a%2"},          {"/a%zz", "/a%zz"}, {"/a+b", "/a+b"},
      {"%41%6a", "Aj"},   {"/%ff", "/\xEF\xBF\xBD"}, {"%", "%"},         {"/%00x", "/\0x"s},
  };
  for (const auto& [in, out] : decoded) {
    SCOPED_TRACE(in);
    EXPECT_EQ(percent_decode(in), out);
  }
  EXPECT_EQ(percent_encode_path("/a b/<&'\">/\xC3\xA9-._~"), "/a%20b/%3C%26%27%22%3E/%C3%A9-._~");
}

TEST(XmlEscape, EscapesMarkupAndReplacesCharactersXmlCannotHold) {
  EXPECT_EQ(xml_escape("<a & 'b' \"c\">"), "&lt;a &amp; &apos;b&apos; &quot;c&quot;&gt;");
  // Escaping never looks for existing entities, so "&amp;" is escaped again.
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
  // Control characters other than tab, and the two sequences in the next check, cannot appear in
  // XML and are replaced, while valid multibyte text passes through unchanged.
  EXPECT_EQ(xml_escape("a\x01"
                       "b\tc\x1f"),
            "a\xEF\xBF\xBD"
            "b\tc\xEF\xBF\xBD");
  EXPECT_EQ(xml_escape("\xEF\xBF\xBE\xEF\xBF\xBF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(xml_escape("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

// Only the last extension counts, compared without regard to case. A directory gets the folder
// type whatever its name, a symlink is typed by its name, and a trailing dot counts as no
// extension.
TEST(GuessMime, GoesByTheLastExtension) {
  const std::tuple<const char*, core::FileKind, const char*> cases[] = {
      {"a.TXT", core::FileKind::file, "text/plain; charset=utf-8"},
      {"x.tar.zip", core::FileKind::file, "application/zip"},
      {"page.html", core::FileKind::file, "text/html; charset=utf-8"},
      {"pic.svg", core::FileKind::file, "image/svg+xml"},
      {"movie.MOV", core::FileKind::file, "video/mp4"},
      {"dir.txt", core::FileKind::directory, "httpd/unix-directory"},
      {"noext", core::FileKind::file, "application/octet-stream"},
      {"trailing.", core::FileKind::file, "application/octet-stream"},
      {"a.plist", core::FileKind::symlink, "application/xml"},
  };
  for (const auto& [name, kind, type] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(guess_mime(name, kind), type);
  }
}

// The offset is folded into UTC: "+02:00" moves 01:00 back to 23:00 of the previous day, across a
// leap day. Fractions are dropped, times before the epoch are kept, and a missing value,
// unreadable text or an impossible day gives the epoch.
TEST(HttpDate, WritesUtcOrTheEpoch) {
  EXPECT_EQ(http_date("2024-02-29T13:05:09.123+00:00"), "Thu, 29 Feb 2024 13:05:09 GMT");
  EXPECT_EQ(http_date("2024-03-01T01:00:00+02:00"), "Thu, 29 Feb 2024 23:00:00 GMT");
  EXPECT_EQ(http_date("1969-12-31T23:59:59Z"), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(http_date(std::nullopt), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http_date("yesterday"), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http_date("2024-02-30T00:00:00Z"), "Thu, 01 Jan 1970 00:00:00 GMT");
}

// Runs of blanks collapse, the trailing CRLF splits like any space, and a multibyte Unicode space
// between the path and the version is a separator too; input of only white space gives no parts.
TEST(SplitWhiteSpace, SplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(split_white_space("GET  /a\xC2\xA0HTTP/1.1\r\n"), (std::vector<std::string_view>{"GET", "/a", "HTTP/1.1"}));
  EXPECT_TRUE(split_white_space(" \t ").empty());
}

}  // namespace
}  // namespace vandrel::drive
