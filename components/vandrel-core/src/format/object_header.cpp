/*
 * Decodes the 32-byte object header at the start of a block: checksum, object id, transaction id,
 * type and subtype, each little-endian at its fixed offset.
 */
#include "vandrel/core/format/object_header.h"

namespace vandrel::core {

// Fails only when fewer than kObjectHeaderSize bytes are given; the checksum is read, not
// verified.
ApfsResult<ObjectHeader> decode_object_header(host::Bytes bytes) {
  if (bytes.size() < kObjectHeaderSize)
    return corrupt("object header is {} bytes, needs {}", bytes.size(), kObjectHeaderSize);
  return ObjectHeader{.checksum = host::load_le<std::uint64_t>(bytes, 0x00),
                      .oid = host::load_le<std::uint64_t>(bytes, 0x08),
                      .xid = host::load_le<std::uint64_t>(bytes, 0x10),
                      .type = host::load_le<std::uint32_t>(bytes, 0x18),
                      .subtype = host::load_le<std::uint32_t>(bytes, 0x1c)};
}

}  // namespace vandrel::core
