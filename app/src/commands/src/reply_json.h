#pragma once

#include <vector>

#include "command_table.h"
#include "vandrel/core/volume/json.h"
#include "vandrel/mount/webdav_server.h"

namespace vandrel::app {

using core::json_of;

// The JSON form of a running drive's description (never its token).
[[nodiscard]] Json json_of(const mount::WebDavServerInfo& info);

// A list of records as a JSON array, each written by its own writer.
template <typename T>
[[nodiscard]] Json json_list(const std::vector<T>& items) {
  Json array = Json::array();
  for (const T& item : items) array.push_back(json_of(item));
  return array;
}

// A list of records written straight into the reply's text, each by its own
// writer, without building the values first. A text that is not UTF-8 fails
// the reply, as the dump of the values would.
template <typename T>
[[nodiscard]] BodyResult written_list(const std::vector<T>& items) {
  std::size_t size = items.size() + 2;
  for (const T& item : items) size += core::json_size_hint(item);
  std::string text;
  text.reserve(size);
  core::JsonWriter out(text);
  out.begin_array();
  for (const T& item : items) core::write_json(out, item);
  out.end_array();
  if (out.error()) return std::unexpected(*out.error());
  return ReplyText{std::move(text)};
}

}  // namespace vandrel::app
