// The XML form: <plist> holding one value element.
#include <pugixml.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "plist_internal.h"
#include "vandrel/block/base64.h"
#include "vandrel/block/plist.h"
#include "vandrel/host/utf8.h"

namespace vandrel::block {
namespace {

using Result = std::expected<PlistValue, std::string>;

// The text of an element: its PCDATA and CDATA children joined. pugixml keeps
// them as separate nodes when a value mixes the two.
std::string element_text(const pugi::xml_node& node) {
  // Only direct text children count, in document order; the text of nested elements is left out.
  std::string text;
  for (const pugi::xml_node child : node.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

// The four XML white space characters; <data> loses all of them, inner ones included, before
// Base64 decoding.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Element children only: comments, processing instructions and the white
// space between elements carry nothing.
std::vector<pugi::xml_node> value_children(const pugi::xml_node& node) {
  std::vector<pugi::xml_node> out;
  for (const pugi::xml_node child : node.children())
    if (child.type() == pugi::node_element) out.push_back(child);
  return out;
}

// Declared ahead because decode_dict and decode_element call each other.
Result decode_element(const pugi::xml_node& node, std::size_t depth);

Result decode_dict(const pugi::xml_node& node, std::size_t depth) {
  PlistDict dict;
  const std::vector<pugi::xml_node> children = value_children(node);
  // Children are read in pairs, key then value. For [key a, string x, key b], i=0 takes a and x;
  // at i=2, i+1=3 is not below 3, so key b fails with "has no value".
  for (std::size_t i = 0; i < children.size(); i += 2) {
    if (std::strcmp(children[i].name(), "key") != 0)
      return std::unexpected(fmt::format("<dict> holds <{}> where a <key> belongs", children[i].name()));
    if (i + 1 >= children.size())
      return std::unexpected(fmt::format("<dict> key \"{}\" has no value", element_text(children[i])));
    Result value = decode_element(children[i + 1], depth + 1);
    if (!value) return value;
    // The key is the raw element text, not trimmed.
    dict.insert(element_text(children[i]), *std::move(value));
  }
  return PlistValue::dict(std::move(dict));
}

Result decode_element(const pugi::xml_node& node, std::size_t depth) {
  // The root comes in at depth 1 and each array or dict child at depth + 1, so at most
  // kMaxPlistDepth levels of elements decode.
  if (depth > kMaxPlistDepth) return std::unexpected(fmt::format("nesting deeper than {} levels", kMaxPlistDepth));
  const std::string_view name = node.name();
  if (name == "dict") return decode_dict(node, depth);
  if (name == "array") {
    PlistArray array;
    for (const pugi::xml_node& child : value_children(node)) {
      Result value = decode_element(child, depth + 1);
      if (!value) return value;
      array.push_back(*std::move(value));
    }
    return PlistValue::array(std::move(array));
  }
  // A <key> outside a dict decodes as a string, and string text keeps its surrounding white space.
  if (name == "string" || name == "key") return PlistValue::string(element_text(node));
  // Any text inside <true/> or <false/> is ignored.
  if (name == "true" || name == "false") return PlistValue::boolean(name == "true");
  // Numbers and dates are parsed after trimming, but their error messages quote the untrimmed
  // text.
  const std::string text = element_text(node);
  if (name == "integer") {
    const auto value = plist_internal::parse_integer_text(host::trim_white_space(text));
    if (!value) return std::unexpected(fmt::format("invalid <integer> \"{}\"", text));
    return PlistValue::integer(*value);
  }
  if (name == "real") {
    const auto value = plist_internal::parse_real_text(host::trim_white_space(text));
    if (!value) return std::unexpected(fmt::format("invalid <real> \"{}\"", text));
    return PlistValue::real(*value);
  }
  if (name == "date") {
    const auto value = plist_internal::parse_date_text(host::trim_white_space(text));
    if (!value) return std::unexpected(fmt::format("invalid <date> \"{}\"", text));
    return PlistValue::date(*value);
  }
  if (name == "data") {
    std::string compact = text;
    std::erase_if(compact, is_xml_space);
    auto bytes = decode_base64(compact);
    if (!bytes) return std::unexpected(fmt::format("invalid <data>: {}", bytes.error()));
    return PlistValue::data(*std::move(bytes));
  }
  // Unknown element names are rejected at any depth, not skipped.
  return std::unexpected(fmt::format("unknown element <{}>", name));
}

}  // namespace

std::expected<PlistValue, std::string> parse_xml_plist(host::Bytes bytes) {
  pugi::xml_document document;
  // No parse_doctype: the DOCTYPE (and any entity it declares) is skipped, so
  // nothing beyond the predefined entities is expanded and nothing is loaded.
  // parse_ws_pcdata_single keeps a <string> that is only white space.
  constexpr unsigned kOptions =
      pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result parsed{};
  try {
    // encoding_auto lets pugixml detect the encoding of the bytes before parsing.
    parsed = document.load_buffer(bytes.data(), bytes.size(), kOptions, pugi::encoding_auto);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("XML document too large"));
  }
  if (!parsed) return std::unexpected(fmt::format("XML error at offset {}: {}", parsed.offset, parsed.description()));

  // Only element children count, so comments or processing instructions around the root are
  // allowed.
  const std::vector<pugi::xml_node> top = value_children(document);
  if (top.size() != 1) return std::unexpected(std::string("XML document has no single root element"));
  pugi::xml_node root = top.front();
  // A root that is not <plist> is decoded as the value itself, so a bare <dict> document is
  // accepted.
  if (std::strcmp(root.name(), "plist") == 0) {
    const std::vector<pugi::xml_node> values = value_children(root);
    // An empty <plist> or one holding two values is refused.
    if (values.size() != 1) return std::unexpected(fmt::format("<plist> holds {} values, expected 1", values.size()));
    root = values.front();
  }
  try {
    // Decoding also allocates, so running out of memory there is turned into an error as well.
    return decode_element(root, 1);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("property list too large"));
  }
}

}  // namespace vandrel::block
