/*
 * Renders a PlistValue tree as indented XML text. write_xml_plist writes the fixed header, lets
 * write_value recurse with one tab per nesting level, and closes the plist element. Empty
 * containers collapse to self-closing tags, and keys and strings pass through append_escaped. An
 * integer carries a sign only when negative. Non-finite reals are written as words, dates as whole
 * UTC seconds, and data as Base64.
 */
#pragma once

// The tests' writer of XML property lists as the system tools print them, to
// hand discovery and the property-list reader the tools' answers; texts are
// made valid UTF-8 and characters XML cannot hold become U+FFFD.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <string>

#include "vandrel/block/base64.h"
#include "vandrel/block/plist.h"
#include "vandrel/host/utf8.h"

namespace vandrel::block {
namespace plist_writer_detail {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
// The seconds from 1970-01-01 to 2001-01-01: 11,323 days × 86,400. Added to plist dates to turn
// them into system-clock time.
constexpr std::int64_t kSecondsFrom1970To2001 = 978307200;

// The text is made valid UTF-8 first, so invalid bytes are already U+FFFD when the characters are
// scanned. Only &, < and > are escaped, which is enough for element text.
inline void append_escaped(std::string& out, std::string_view raw) {
  const std::string text = host::to_valid_utf8(raw);
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        // XML 1.0 cannot hold C0 controls other than tab and line breaks.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
          out += "\xEF\xBF\xBD";
        else
          out += c;
    }
  }
}

// depth sets the leading tabs. Dict keys get one more tab than their dict, and children are
// written at depth + 1.
inline void write_value(std::string& out, const PlistValue& value, int depth) {
  const std::string indent(static_cast<std::size_t>(depth), '\t');
  out += indent;
  switch (value.kind()) {
    case PlistKind::dict: {
      const PlistDict& dict = *value.as_dict();
      if (dict.empty()) {
        out += "<dict/>\n";
        return;
      }
      out += "<dict>\n";
      for (const auto& [key, item] : dict.entries()) {
        out += indent + "\t<key>";
        append_escaped(out, key);
        out += "</key>\n";
        write_value(out, item, depth + 1);
      }
      out += indent + "</dict>\n";
      return;
    }
    case PlistKind::array: {
      const PlistArray& array = *value.as_array();
      if (array.empty()) {
        out += "<array/>\n";
        return;
      }
      out += "<array>\n";
      for (const PlistValue& item : array) write_value(out, item, depth + 1);
      out += indent + "</array>\n";
      return;
    }
    case PlistKind::string:
      out += "<string>";
      append_escaped(out, *value.as_string());
      out += "</string>\n";
      return;
    case PlistKind::integer: {
      const PlistInteger integer = *value.as_integer();
      // Negative values print through the signed view. All others print through the unsigned view,
      // so values above the int64 maximum keep their full magnitude.
      out += integer.is_negative() ? fmt::format("<integer>{}</integer>\n", *integer.as_signed())
                                   : fmt::format("<integer>{}</integer>\n", *integer.as_unsigned());
      return;
    }
    case PlistKind::real: {
      const double real = *value.as_real();
      // Finite values print in fmt's shortest form, for example 1.5 as "1.5". NaN and the
      // infinities become words, since they have no numeric spelling.
      out += std::isfinite(real) ? fmt::format("<real>{}</real>\n", real)
                                 : fmt::format("<real>{}</real>\n", std::isnan(real) ? "nan"
                                                                    : real > 0       ? "+infinity"
                                                                                     : "-infinity");
      return;
    }
    case PlistKind::boolean:
      out += *value.as_bool() ? "<true/>\n" : "<false/>\n";
      return;
    case PlistKind::date: {
      // floor drops any fractional second, so 86400.7 prints as 2001-01-02T00:00:00Z and a
      // negative fraction moves to the earlier second.
      const auto seconds = static_cast<std::int64_t>(std::floor(value.as_date()->seconds_since_2001));
      const std::chrono::sys_seconds at{std::chrono::seconds(seconds + kSecondsFrom1970To2001)};
      out += fmt::format("<date>{:%Y-%m-%dT%H:%M:%SZ}</date>\n", at);
      return;
    }
    case PlistKind::data:
      out += "<data>" + encode_base64(*value.as_data()) + "</data>\n";
      return;
  }
}

}  // namespace plist_writer_detail

// The output is a complete document: header, one value at depth 0, then the closing tag.
inline std::string write_xml_plist(const PlistValue& value) {
  std::string out(plist_writer_detail::kHeader);
  plist_writer_detail::write_value(out, value, 0);
  out += "</plist>\n";
  return out;
}

}  // namespace vandrel::block
