// libFuzzer target: strict Base64 both ways. Every accepted text is the one
// canonical encoding of its bytes, and every byte string survives a round trip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "input_reader.h"
#include "vandrel/block/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vandrel::block;
  const auto bytes = vandrel::fuzz::input_bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = decode_base64(text); decoded && encode_base64(*decoded) != text) std::abort();
  const auto again = decode_base64(encode_base64(bytes));
  if (!again || !std::equal(again->begin(), again->end(), bytes.begin(), bytes.end())) std::abort();
  return 0;
}
