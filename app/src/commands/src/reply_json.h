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

}  // namespace vandrel::app
