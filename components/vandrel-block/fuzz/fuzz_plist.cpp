// libFuzzer target: the input as a property list, read by the form the content
// picks and by each form's own reader.
#include <cstddef>
#include <cstdint>

#include "input_reader.h"
#include "vandrel/block/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vandrel::block;
  const auto bytes = vandrel::fuzz::input_bytes(data, size);
  (void)parse_plist(bytes);
  (void)parse_xml_plist(bytes);
  (void)parse_binary_plist(bytes);
  (void)parse_text_plist(bytes);
  return 0;
}
