#pragma once

// Copy kernels shared by the LZVN and LZFSE decoders. The callers check once
// per literal run or match that the whole copy lies inside the output (and the
// literal source inside its buffer); these kernels then copy without per-byte
// checks, using 16-byte moves where `slack` bytes past the end may be written.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vandrel::core::lz {

// Bytes the wide copies may write past the end of a run (and read past the end
// of a literal source), rounded up to whole 16-byte moves.
inline constexpr std::size_t kWideSlack = 16;

inline void copy16(std::byte* dst, const std::byte* src) {
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, src, 8);
  std::memcpy(&b, src + 8, 8);
  std::memcpy(dst, &a, 8);
  std::memcpy(dst + 8, &b, 8);
}

inline void copy8(std::byte* dst, const std::byte* src) {
  std::uint64_t a;
  std::memcpy(&a, src, 8);
  std::memcpy(dst, &a, 8);
}

// Copies `length` non-overlapping bytes; may write up to kWideSlack - 1 bytes
// past dst + length and read as far past src + length.
inline void wide_copy(std::byte* dst, const std::byte* src, std::size_t length) {
  std::size_t i = 0;
  do {
    copy16(dst + i, src + i);
    i += 16;
  } while (i < length);
}

// Appends a match of `length` bytes at `dst` copied from `distance` bytes
// before it, so that a match longer than its distance repeats the last
// `distance` bytes. `distance` >= 1 and lies inside the output; when `wide` is
// set the caller guarantees kWideSlack writable bytes past dst + length.
inline void copy_lz_match(std::byte* dst, std::size_t distance, std::size_t length, bool wide) {
  const std::byte* src = dst - distance;
  if (wide) {
    if (distance >= 16) {
      wide_copy(dst, src, length);
      return;
    }
    if (distance >= 8) {
      for (std::size_t i = 0; i < length; i += 8) copy8(dst + i, src + i);
      return;
    }
    if (distance == 1) {
      std::memset(dst, std::to_integer<int>(*src), length);
      return;
    }
  } else if (distance >= length) {
    std::memcpy(dst, src, length);
    return;
  }
  for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
}

}  // namespace vandrel::core::lz
