#pragma once

#include <expected>
#include <utility>

// Propagates the error of a std::expected, or yields its value. A GNU statement
// expression: it moves the value out, so it never yields a reference; name an
// inner result rather than nesting two of them.
#define VANDREL_TRY(expr)                                                       \
  __extension__({                                                               \
    auto&& vandrel_try_ = (expr);                                               \
    if (!vandrel_try_) return std::unexpected(std::move(vandrel_try_).error()); \
    *std::move(vandrel_try_);                                                   \
  })

// The same for std::expected<void, E>: propagates the error, yields nothing.
#define VANDREL_TRY_VOID(expr)                                                  \
  do {                                                                          \
    auto&& vandrel_try_ = (expr);                                               \
    if (!vandrel_try_) return std::unexpected(std::move(vandrel_try_).error()); \
  } while (false)
