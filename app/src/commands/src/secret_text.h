#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "vandrel/host/secure_zeroize.h"

namespace vandrel::app {

// An allocator that overwrites every block with zeros before releasing it, so
// a text that grows leaves no copy of its old bytes in freed memory.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
  void deallocate(T* data, std::size_t count) noexcept {
    host::secure_zeroize(data, count * sizeof(T));
    std::allocator<T>{}.deallocate(data, count);
  }
  template <typename U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// A text that is overwritten with zeros when it is released, whether it lives
// in its own block or inside the object (short texts). Every text of a
// command's arguments is held this way until it is decoded, since any of
// them may be a passphrase.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : text_(text) {}
  SecretText(const SecretText& other) = default;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~SecretText() { wipe(); }

  [[nodiscard]] std::string_view view() const { return {text_.data(), text_.size()}; }
  [[nodiscard]] std::size_t size() const { return text_.size(); }
  void push_back(char c) { text_.push_back(c); }
  void append(std::string_view more) { text_.append(more.data(), more.size()); }
  // Overwrites the whole buffer, spare capacity included, and empties it.
  void wipe() noexcept {
    host::secure_zeroize(text_.data(), text_.capacity());
    text_.clear();
  }

 private:
  WipedString text_;
};

}  // namespace vandrel::app
