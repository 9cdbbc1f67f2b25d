#pragma once

// The fuzz input as a source: a BlockReader over the bytes libFuzzer hands in.
#include <cstddef>
#include <cstdint>

#include "vandrel/host/bytes.h"
#include "vandrel/testing/span_reader.h"

namespace vandrel::fuzz {

using InputReader = testing::SpanReader;

inline host::Bytes input_bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const std::byte*>(data), size};
}

}  // namespace vandrel::fuzz
