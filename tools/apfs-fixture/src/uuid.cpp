/*
 * Derives a 16-byte UUID deterministically from a 64-bit seed, so equal seeds always give the same
 * UUID. The seed passes twice through a bit mixer to fill both halves.
 */
#include "uuid.h"

namespace vandrel::fixture {
namespace {
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}
}  // namespace

std::array<std::uint8_t, 16> make_uuid(std::uint64_t seed) {
  std::array<std::uint8_t, 16> uuid{};
  const std::uint64_t high = mix(seed);
  const std::uint64_t low = mix(high ^ seed);
  for (int i = 0; i < 8; ++i) {
    uuid[i] = static_cast<std::uint8_t>(high >> (8 * i));
    uuid[8 + i] = static_cast<std::uint8_t>(low >> (8 * i));
  }
  // The version nibble is forced to 4 and the top two bits of byte 8 to binary 10, so the output
  // has the shape of a random UUID.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

}  // namespace vandrel::fixture
