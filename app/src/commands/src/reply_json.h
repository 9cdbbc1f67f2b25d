#pragma once

#include <vector>

#include "command_table.h"
#include "vandrel/core/volume/json.h"

namespace vandrel::app {

using core::json_of;

// A list of records as a JSON array, each written by its own writer.
template <typename T>
[[nodiscard]] Json json_list(const std::vector<T>& items) {
  Json array = Json::array();
  for (const T& item : items) array.push_back(json_of(item));
  return array;
}

}  // namespace vandrel::app
