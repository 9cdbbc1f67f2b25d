#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <source_location>

namespace vandrel::testing {

// The error of a call that must have failed. A success fails the test (at the
// caller's line) and gives a default error, so the comparison that follows
// fails too instead of reading an error that is not there.
template <typename T, typename E>
[[nodiscard]] E failure_of(const std::expected<T, E>& result,
                           std::source_location where = std::source_location::current()) {
  if (result) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "the call succeeded; a failure was expected";
    return E{};
  }
  return result.error();
}

}  // namespace vandrel::testing
