// libFuzzer target: the input as a whole disk, its partition map detected.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "input_reader.h"
#include "vandrel/block/partition_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vandrel;
  const block::SharedReader disk = std::make_shared<fuzz::InputReader>(fuzz::input_bytes(data, size));
  (void)block::detect_partitions(disk);
  return 0;
}
