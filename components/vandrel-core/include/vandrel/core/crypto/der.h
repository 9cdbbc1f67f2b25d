#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vandrel/host/bytes.h"

namespace vandrel::core {

// One primitive item of a DER blob; `value` points into the parsed bytes.
struct DerItem {
  std::uint8_t tag = 0;
  host::Bytes value;
};

// The primitive items of a DER blob in document order, constructed items
// (tag bit 0x20) replaced by their children. Bounded: nothing is read at a
// nesting depth of 16 or more, a level stops before its 129th item, and
// lengths of more than four length bytes are refused. Damage (a length past
// the end, a bad length form) ends the parse with the items read so far.
[[nodiscard]] std::vector<DerItem> parse_der_tlv_bounded(host::Bytes bytes, std::size_t depth = 0);

// A wrapped volume key: the value of the first item tagged 0x83 (at least 24
// bytes) and, when the blob has one, its 16-byte UUID (item 0x81).
struct ParsedVekBlob {
  host::Bytes wrapped;
  std::optional<host::Bytes> uuid;
};

// A wrapped key-encryption key with its PBKDF2 salt and iteration count:
// items 0x83 (at least 24 bytes), 0x84 (a big-endian count whose last four
// bytes are kept, non-zero) and 0x85 (non-empty).
struct ParsedKekBlob {
  host::Bytes wrapped;
  std::uint32_t iterations = 0;
  host::Bytes salt;
};

// Nothing when the blob lacks an item or one fails its condition. The
// results point into `bytes`.
[[nodiscard]] std::optional<ParsedVekBlob> parse_vek_der(host::Bytes bytes);
[[nodiscard]] std::optional<ParsedKekBlob> parse_kek_der(host::Bytes bytes);

}  // namespace vandrel::core
