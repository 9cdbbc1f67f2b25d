#pragma once

#include <cstddef>
#include <vector>

#include "vandrel/host/bytes.h"

namespace vandrel::core {

// A buffer of key material that wipes itself when dropped. It never grows
// after construction, so no stale copy is left behind by a reallocation;
// moving it hands over the storage itself.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(host::Bytes from) : bytes_(from.begin(), from.end()) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  [[nodiscard]] std::byte* data() { return bytes_.data(); }
  [[nodiscard]] const std::byte* data() const { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] host::MutableBytes span() { return bytes_; }
  [[nodiscard]] host::Bytes span() const { return bytes_; }
  // Wipes the bytes and leaves the buffer empty.
  void clear() noexcept;

 private:
  std::vector<std::byte> bytes_;
};

}  // namespace vandrel::core
