#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/core/volume/entries.h"
#include "vandrel/core/format/file_kind.h"

namespace vandrel::mount {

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

// The PROPFIND multistatus document of the entries, in their order.
[[nodiscard]] std::string build_propfind_xml(const std::vector<core::FileEntry>& entries);

// The folder page for a normalised request path.
[[nodiscard]] std::string render_html_index(std::string_view path, const std::vector<core::FileEntry>& entries);

}  // namespace vandrel::mount
