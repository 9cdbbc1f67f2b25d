/*
 * Builds the documents the drive answers with, a WebDAV PROPFIND multistatus XML and an HTML
 * folder index, from file entries, along with each entry's HTTP date and content type. Names pass
 * through xml_escape, which also replaces whatever XML cannot hold, while hrefs come from
 * percent_encode_path and so contain only characters needing no escaping. Modification times
 * arrive as RFC 3339 text and become HTTP dates, with the epoch date used whenever a time is
 * missing or unreadable. Each append function adds one entry to a caller-owned string, so a
 * document can be built entry by entry or in one call.
 */
#include "vandrel/drive/webdav_documents.h"

#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "vandrel/drive/http_wire.h"

namespace vandrel::drive {
namespace {

// The HTTP date reported when a modification time is missing or cannot be parsed.
constexpr std::string_view kEpochDate = "Thu, 01 Jan 1970 00:00:00 GMT";

// The characters XML 1.0 allows: tab, line feed, carriage return and the ranges shown, leaving out
// other control characters, surrogates and U+FFFE and U+FFFF.
bool is_xml_char(std::int32_t c) {
  return c == 0x09 || c == 0x0a || c == 0x0d || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
         (c >= 0x10000 && c <= 0x10ffff);
}

// The href of an entry: its encoded path, "/" added for a folder.
std::string entry_href(const core::FileEntry& entry) {
  std::string href = percent_encode_path(entry.path);
  // Folders get a trailing '/'; the root path "/" already has one and is left alone.
  if (entry.kind == core::FileKind::directory && !href.ends_with('/')) href += '/';
  return href;
}

template <typename T>
bool read_number(std::string_view text, std::size_t at, std::size_t width, T& out) {
  // The field must fit in the text and its width bytes must all be consumed by the number, so "5:"
  // in a two-wide field is refused.
  if (at + width > text.size()) return false;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + width, out);
  return error == std::errc{} && end == text.data() + at + width;
}

// Seconds since 1970 of an RFC 3339 time ("YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)").
std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // At least 20 characters are needed so index 19, the one after the seconds, can be read below;
  // separators sit at fixed places.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  if (!read_number(text, 0, 4, year) || !read_number(text, 5, 2, month) || !read_number(text, 8, 2, day) ||
      !read_number(text, 11, 2, hour) || !read_number(text, 14, 2, minute) || !read_number(text, 17, 2, second))
    return std::nullopt;
  std::size_t at = 19;
  // Fractional seconds need at least one digit and are then dropped, so the result is in whole
  // seconds.
  if (text[at] == '.') {
    ++at;
    const std::size_t digits_start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == digits_start) return std::nullopt;
  }
  std::int64_t offset_seconds = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    unsigned offset_hour = 0, offset_minute = 0;
    // An offset must be exactly "+HH:MM" or "-HH:MM" and end the text.
    if (at + 6 != text.size() || text[at + 3] != ':' || !read_number(text, at + 1, 2, offset_hour) ||
        !read_number(text, at + 4, 2, offset_minute) || offset_hour > 23 || offset_minute > 59)
      return std::nullopt;
    // The offset is subtracted below to reach UTC: "+02:00" gives 7200, so a local 10:00 becomes
    // 08:00 UTC.
    offset_seconds = (text[at] == '-' ? -1 : 1) * static_cast<std::int64_t>(offset_hour * 3600 + offset_minute * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  // A second of 60 is let through and simply rolls into the next minute.
  if (at != text.size() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // ok rejects days the month lacks, such as a 30th of February.
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // sys_days counts days from 1970 and is negative before it, so earlier times give negative
  // seconds.
  return days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Input is walked one code point at a time, so multi-byte characters are handled whole.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    // The five XML special characters become entities, so the output can sit in element text and
    // in attributes quoted with either mark.
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      default:
        break;
    }
    // Ill-formed UTF-8, seen as a negative c, and characters XML cannot hold are each replaced by
    // the same three-byte sequence, once per code point read.
    if (c < 0 || !is_xml_char(c)) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    // Otherwise the original bytes of the code point are copied, not re-encoded.
    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
  return out;
}

std::string_view guess_mime(std::string_view name, core::FileKind kind) {
  if (kind == core::FileKind::directory) return "httpd/unix-directory";
  constexpr std::string_view kDefault = "application/octet-stream";
  const std::size_t dot = name.rfind('.');
  // No dot, or a dot at the very end, gives the default; "archive.tar.gz" is judged by "gz" alone.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return kDefault;
  std::string extension(name.substr(dot + 1));
  // Lowercased so "PNG" and "png" match the same entry.
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kTypes{{
      {"c", "text/plain; charset=utf-8"},
      {"h", "text/plain; charset=utf-8"},
      {"md", "text/plain; charset=utf-8"},
      {"rs", "text/plain; charset=utf-8"},
      {"ts", "text/plain; charset=utf-8"},
      {"js", "text/plain; charset=utf-8"},
      {"py", "text/plain; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"log", "text/plain; charset=utf-8"},
      {"tsx", "text/plain; charset=utf-8"},
      {"swift", "text/plain; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"xml", "application/xml"},
      {"plist", "application/xml"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},
      {"mov", "video/mp4"},
      {"mp3", "audio/mpeg"},
      {"zip", "application/zip"},
  }};
  // A linear scan of the table; an unknown extension falls to the default.
  for (const auto& [known, type] : kTypes)
    if (known == extension) return type;
  return kDefault;
}

std::string http_date(const std::optional<std::string>& rfc3339) {
  if (!rfc3339) return std::string(kEpochDate);
  const auto seconds = parse_rfc3339(*rfc3339);
  if (!seconds) return std::string(kEpochDate);
  const std::chrono::sys_seconds time{std::chrono::seconds{*seconds}};
  // floor rounds toward earlier days, so a time before 1970 still splits into a valid date and a
  // non-negative time of day.
  const auto days = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss clock{time - days};
  static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::weekday weekday{days};
  // c_encoding numbers Sunday as 0, matching kDays; the output has a two-digit day, four-digit
  // year and GMT suffix.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[weekday.c_encoding()],
                     static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

void append_propfind_response(std::string& out, const core::FileEntry& entry) {
  const bool folder = entry.kind == core::FileKind::directory;
  // The href goes in unescaped: percent_encode_path leaves only characters that are plain in XML.
  out += "<D:response><D:href>";
  out += entry_href(entry);
  out += "</D:href><D:propstat><D:prop><D:displayname>";
  out += xml_escape(entry.name);
  out += "</D:displayname><D:resourcetype>";
  if (folder) out += "<D:collection/>";
  out += "</D:resourcetype>";
  // Only non-folders report a length and a content type.
  if (!folder)
    fmt::format_to(std::back_inserter(out),
                   "<D:getcontentlength>{}</D:getcontentlength><D:getcontenttype>{}</D:getcontenttype>",
                   entry.size_bytes, guess_mime(entry.name, entry.kind));
  // A missing or unparsable modification time is reported as the epoch date.
  fmt::format_to(std::back_inserter(out), "<D:getlastmodified>{}</D:getlastmodified>",
                 http_date(entry.modified_iso.text()));
  // Every property is reported under a single 200 propstat.
  out += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

std::string build_propfind_xml(const std::vector<core::FileEntry>& entries) {
  std::string xml(kPropfindStart);
  // Entries appear in the order given, between the fixed start and end of the document.
  for (const core::FileEntry& entry : entries) append_propfind_response(xml, entry);
  xml += kPropfindEnd;
  return xml;
}

std::string html_index_start(std::string_view path) {
  // The path is escaped once and used for both title and heading through argument {0}; the CSS
  // braces are doubled for fmt.
  const std::string title = xml_escape(path);
  std::string html = fmt::format(
      "<!doctype html><html><head><meta charset='utf-8'><title>Vandrel \u2014 {0}</title><style>"
      "body{{font-family:system-ui,sans-serif;background:#071320;color:#e8f3fb;padding:24px;}}"
      "a{{color:#38bdf8;text-decoration:none}}table{{border-collapse:collapse;width:100%;max-width:960px}}"
      "th,td{{text-align:left;padding:8px 12px;border-bottom:1px solid #1b3654}}</style></head><body>"
      "<h2>Vandrel Read-Only Virtual Drive: {0}</h2><table><tr><th>Name</th><th>Type</th><th>Size</th></tr>",
      title);
  // Every folder but the root gets a parent row linking to '../'.
  if (path != "/") html += "<tr><td><a href='../'>..</a></td><td>Parent</td><td>-</td></tr>";
  return html;
}

void append_html_row(std::string& out, const core::FileEntry& entry) {
  std::string_view type = "Other";
  switch (entry.kind) {
    case core::FileKind::directory:
      type = "Directory";
      break;
    case core::FileKind::file:
      type = "File";
      break;
    case core::FileKind::symlink:
      type = "Symlink";
      break;
    case core::FileKind::other:
      break;
  }
  // The href is percent-encoded and so holds no quote that could end the single-quoted attribute;
  // the name is escaped.
  fmt::format_to(std::back_inserter(out), "<tr><td><a href='{}'>{}</a></td><td>{}</td><td>{}</td></tr>",
                 entry_href(entry), xml_escape(entry.name), type, entry.size_bytes);
}

std::string render_html_index(std::string_view path, const std::vector<core::FileEntry>& entries) {
  std::string html = html_index_start(path);
  // Rows follow the order of entries; nothing is sorted here.
  for (const core::FileEntry& entry : entries) append_html_row(html, entry);
  html += kHtmlIndexEnd;
  return html;
}

}  // namespace vandrel::drive
