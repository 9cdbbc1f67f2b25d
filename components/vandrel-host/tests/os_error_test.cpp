/*
 * Checks that os_error_text gives an errno's English description with "(os error N)" appended, and
 * that the checked arithmetic helpers report overflow as std::nullopt.
 */
#include "vandrel/host/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "vandrel/host/checked.h"

namespace vandrel::host {
namespace {

TEST(OsErrorText, EnglishDescriptionWithNumber) {
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
}

TEST(Checked, OverflowIsNothing) {
  // 2^40 times 2^30 is 2^70, past 64 bits, so the checked product is empty and the saturating one
  // clamps to the maximum.
  EXPECT_EQ(checked_mul<std::uint64_t>(1ull << 40, 1ull << 30), std::nullopt);
  EXPECT_EQ(checked_add<std::uint64_t>(~0ull, 1), std::nullopt);
  EXPECT_EQ(saturating_mul<std::uint64_t>(1ull << 40, 1ull << 30), ~0ull);
  EXPECT_FALSE(range_fits<std::uint64_t>(~0ull, 2, 100));
  EXPECT_TRUE(range_fits<std::uint64_t>(100, 0, 100));
  EXPECT_EQ(narrow<std::uint32_t>(std::uint64_t{1} << 32), std::nullopt);
}

}  // namespace
}  // namespace vandrel::host
