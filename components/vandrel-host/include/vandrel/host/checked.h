#pragma once

#include <concepts>
#include <limits>
#include <optional>
#include <utility>

namespace vandrel::host {

// Arithmetic on values that came from outside: an overflow is nothing, never a
// wrapped result.
template <std::integral T>
[[nodiscard]] constexpr std::optional<T> checked_add(T a, T b) {
  T out;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

template <std::integral T>
[[nodiscard]] constexpr std::optional<T> checked_sub(T a, T b) {
  T out;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

template <std::integral T>
[[nodiscard]] constexpr std::optional<T> checked_mul(T a, T b) {
  T out;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_add(T a, T b) {
  T out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<T>::max() : out;
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_mul(T a, T b) {
  T out;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<T>::max() : out;
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_sub(T a, T b) {
  return a > b ? a - b : T{0};
}

// A value converted to a narrower (or differently signed) type, or nothing when
// it does not fit.
template <std::integral To, std::integral From>
[[nodiscard]] constexpr std::optional<To> narrow(From value) {
  if (!std::in_range<To>(value)) return std::nullopt;
  return static_cast<To>(value);
}

// True when [offset, offset + length) lies inside [0, size).
template <std::unsigned_integral T>
[[nodiscard]] constexpr bool range_fits(T offset, T length, T size) {
  return length <= size && offset <= size - length;
}

}  // namespace vandrel::host
