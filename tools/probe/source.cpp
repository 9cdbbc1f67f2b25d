/*
 * Opens a probe source by passing the path unchanged to block::open_source.
 */
#include "source.h"

#include "vandrel/block/open_source.h"

namespace vandrel::probe {

block::BlockResult<block::SharedReader> open_probe_source(const std::string& path) { return block::open_source(path); }

}  // namespace vandrel::probe
