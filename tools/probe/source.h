#pragma once

#include <string>

#include "vandrel/block/block_reader.h"

namespace vandrel::probe {

// Opens the source the way the application does.
[[nodiscard]] block::BlockResult<block::SharedReader> open_probe_source(const std::string& path);

}  // namespace vandrel::probe
