#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "vandrel/core/base/error.h"
#include "vandrel/core/format/inode_record.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

// The attribute holding a symbolic link's target.
inline constexpr std::string_view kSymlinkXattrName = "com.apple.fs.symlink";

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
  // The value's length: the embedded bytes' or the size its stream records.
  [[nodiscard]] std::uint64_t value_size() const {
    const auto* embedded = std::get_if<host::Buffer>(&data);
    return embedded != nullptr ? embedded->size() : std::get<XattrStream>(data).dstream.size;
  }

  // A data length beyond the value keeps what the value holds; a stream flag
  // with fewer than 32 bytes of data leaves the record embedded.
  [[nodiscard]] static ApfsResult<XattrRecord> parse(host::Bytes key, host::Bytes value);
};

}  // namespace vandrel::core
