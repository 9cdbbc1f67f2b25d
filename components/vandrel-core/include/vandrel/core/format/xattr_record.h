#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "vandrel/core/base/error.h"
#include "vandrel/core/format/inode_record.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

// An extended attribute kept in a data stream of its own.
struct XattrStream {
  std::uint64_t oid = 0;
  DataStream dstream;
};

// An extended attribute record (type 4): its bytes embedded, or a stream.
struct XattrRecord {
  static constexpr std::uint16_t kFlagDataStream = 0x1;

  std::string name;
  std::uint16_t flags = 0;
  std::variant<host::Buffer, XattrStream> data;

  [[nodiscard]] bool is_embedded() const { return std::holds_alternative<host::Buffer>(data); }

  // A data length beyond the value keeps what the value holds; a stream flag
  // with fewer than 32 bytes of data leaves the record embedded.
  [[nodiscard]] static ApfsResult<XattrRecord> parse(host::Bytes key, host::Bytes value);
};

}  // namespace vandrel::core
