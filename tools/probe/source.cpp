#include "source.h"

#include "vandrel/block/file_reader.h"
#include "vandrel/block/page_cache.h"

namespace vandrel::probe {

block::BlockResult<block::SharedReader> open_probe_source(const std::string& path) {
  auto file = block::FileBlockReader::open(path);
  if (!file) return std::unexpected(std::move(file).error());
  return block::CachedBlockReader::create(*std::move(file));
}

}  // namespace vandrel::probe
