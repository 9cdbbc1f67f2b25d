#pragma once

// The 22-bit hash kept in hashed directory-record keys: CRC-32C over the
// name's code points (UTF-32LE) after canonical decomposition, and after case
// folding on case-insensitive volumes.

#include <cstdint>
#include <string_view>

namespace vandrel::fixture {

[[nodiscard]] std::uint32_t dir_name_hash(std::string_view utf8_name, bool case_insensitive);

}  // namespace vandrel::fixture
