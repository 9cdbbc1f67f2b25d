#pragma once

#include <cstddef>
#include <span>

namespace vandrel::host {

// Overwrites `length` bytes at `data` with zeros through writes the compiler
// may not drop, even when the memory is released right afterwards. For keys,
// passphrases and anything else that must not linger in freed memory.
void secure_zeroize(void* data, std::size_t length) noexcept;

inline void secure_zeroize(std::span<std::byte> bytes) noexcept { secure_zeroize(bytes.data(), bytes.size()); }

}  // namespace vandrel::host
