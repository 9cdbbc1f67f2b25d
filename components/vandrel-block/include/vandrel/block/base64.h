#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/host/bytes.h"

namespace vandrel::block {

// Base64 with the standard alphabet ("A-Z a-z 0-9 + /") and "=" padding.
//
// Decoding is strict: the length is a multiple of four, every character is
// from the alphabet, padding is one or two "=" at the very end only, and the
// bits that padding leaves unused are zero, so every byte string has exactly
// one accepted text. White space is not skipped here; callers that allow it
// (property-list <data>) remove it first.
[[nodiscard]] std::string encode_base64(host::Bytes bytes);

// The decoded bytes, or a short English message naming what is wrong.
[[nodiscard]] std::expected<std::vector<std::byte>, std::string> decode_base64(std::string_view text);

}  // namespace vandrel::block
