#pragma once

#include <array>
#include <cstdint>

namespace vandrel::fixture {

// A version-4-shaped UUID drawn from a seed, so images are reproducible.
[[nodiscard]] std::array<std::uint8_t, 16> make_uuid(std::uint64_t seed);

}  // namespace vandrel::fixture
