/*
 * Checks that secure_zeroize clears only the bytes of the span it is given and accepts an empty
 * range.
 */
#include "vandrel/host/secure_zeroize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vandrel::host {
namespace {

TEST(SecureZeroize, ClearsExactlyTheGivenBytes) {
  std::vector<std::byte> bytes(64, std::byte{0xa5});
  secure_zeroize(std::span(bytes).subspan(8, 48));
  EXPECT_TRUE(std::all_of(bytes.begin() + 8, bytes.begin() + 56, [](std::byte b) { return b == std::byte{0}; }));
  // The subspan covers indexes 8 to 55, so 7 and 56 are the nearest bytes outside it.
  EXPECT_EQ(bytes[7], std::byte{0xa5});
  EXPECT_EQ(bytes[56], std::byte{0xa5});
  secure_zeroize(nullptr, 0);  // an empty range is allowed
}

}  // namespace
}  // namespace vandrel::host
