#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vandrel/core/base/error.h"
#include "vandrel/core/format/btree.h"
#include "vandrel/core/format/file_kind.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

// Incompatible volume features under which directory keys carry a name hash.
inline constexpr std::uint64_t kIncompatCaseInsensitive = 0x1;
inline constexpr std::uint64_t kIncompatNormalizationInsensitive = 0x8;

// Whether a volume with these incompatible features stores hashed directory
// keys: case-insensitive and normalization-insensitive volumes both do.
[[nodiscard]] constexpr bool uses_hashed_dir_keys(std::uint64_t incompatible_features) {
  return (incompatible_features & (kIncompatCaseInsensitive | kIncompatNormalizationInsensitive)) != 0;
}

// A directory record (type 9).
struct DirRecord {
  static constexpr std::size_t kValueMinSize = 18;

  std::string name;
  std::uint64_t file_id = 0;
  std::uint64_t date_added = 0;
  FileKind kind = FileKind::other;
  // The stored name has bytes after a zero byte inside its length: the name
  // read stops at the zero, so it is not the name stored.
  bool embedded_nul = false;

  // The key layout is the one whose stored name length fits the key; only
  // when neither fits does `hashed_hint` decide. A name the key cannot hold is
  // cut at the key's end.
  [[nodiscard]] static ApfsResult<DirRecord> parse(host::Bytes key, host::Bytes value, bool hashed_hint);
};

// The 22-bit name hash of a hashed directory key: CRC-32C over the name's
// code points (each as four little-endian bytes) after canonical
// decomposition, and case folding on case-insensitive volumes.
[[nodiscard]] std::uint32_t dir_name_hash(std::string_view name, bool case_insensitive);

// Where a key stands against the directory records of `parent` that could
// carry `name`: hashed keys by their name hash (`hash`, from dir_name_hash),
// plain keys by their name bytes. Lets a lookup seek to a name instead of
// reading a whole folder.
[[nodiscard]] KeyOrder dir_key_order(host::Bytes key, std::uint64_t parent, bool hashed, std::uint32_t hash,
                                     std::string_view name);

}  // namespace vandrel::core
