#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/core/volume/entries.h"
#include "vandrel/core/format/file_kind.h"

namespace vandrel::drive {

// & < > " ' as entities, "&" first so nothing is escaped twice. Characters
// XML cannot carry at all (control characters other than tab, line feed and
// carriage return; U+FFFE, U+FFFF) become U+FFFD, so one odd name cannot
// make a whole listing unreadable. The text is valid UTF-8 already.
[[nodiscard]] std::string xml_escape(std::string_view text);

// The content type by the name's extension; folders are "httpd/unix-directory".
[[nodiscard]] std::string_view guess_mime(std::string_view name, core::FileKind kind);

// An RFC 3339 time as "Thu, 01 Jan 1970 00:00:00 GMT" in UTC; that very
// text when the time is absent or unreadable.
[[nodiscard]] std::string http_date(const std::optional<std::string>& rfc3339);

// The PROPFIND multistatus document is kPropfindStart, one response per
// entry in list order, then kPropfindEnd; it can be written as it is made.
inline constexpr std::string_view kPropfindStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">";
inline constexpr std::string_view kPropfindEnd = "</D:multistatus>";
void append_propfind_response(std::string& out, const core::FileEntry& entry);

// The whole multistatus document of the entries, in their order.
[[nodiscard]] std::string build_propfind_xml(const std::vector<core::FileEntry>& entries);

// The folder page for a normalised request path: html_index_start, one row
// per entry, then kHtmlIndexEnd.
[[nodiscard]] std::string html_index_start(std::string_view path);
void append_html_row(std::string& out, const core::FileEntry& entry);
inline constexpr std::string_view kHtmlIndexEnd = "</table></body></html>";

// The whole folder page.
[[nodiscard]] std::string render_html_index(std::string_view path, const std::vector<core::FileEntry>& entries);

}  // namespace vandrel::drive
