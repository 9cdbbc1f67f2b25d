#pragma once

// Encoders for compressed fixture files: zlib (libdeflate), a small LZVN
// encoder of our own (literal and match opcodes only), LZFSE streams made of
// stored or LZVN blocks, and the decmpfs attribute and resource fork that hold
// them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model.h"

namespace vandrel::fixture {

[[nodiscard]] std::string zlib_compress(std::string_view data);
// An LZVN stream ending in the end-of-stream opcode and its padding.
[[nodiscard]] std::string lzvn_encode(std::string_view data);
// An LZFSE stream of one block ("bvx-" stored or "bvxn" LZVN) and the end marker.
[[nodiscard]] std::string lzfse_encode(std::string_view data, bool stored_block);

struct DecmpfsForm {
  std::string decmpfs;              // "com.apple.decmpfs"
  std::optional<std::string> fork;  // "com.apple.ResourceFork" of the fork kinds
};

// The attributes that hold `data` compressed as `spec` says.
[[nodiscard]] std::expected<DecmpfsForm, std::string> make_decmpfs(const std::string& data,
                                                                   const CompressionSpec& spec);

}  // namespace vandrel::fixture
