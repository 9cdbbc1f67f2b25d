#pragma once

// The keybags of passphrase-protected volumes: the container keybag (under
// the container UUID) with each such volume's wrapped volume key and the
// place of its own keybag, and per volume a keybag (under the volume UUID)
// with the key-encryption key wrapped under the passphrase. Wrapping and
// PBKDF2 are OpenSSL's.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "image.h"
#include "model.h"

namespace vandrel::fixture {

struct KeylockerRange {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

// Writes the keybags of every volume that has a passphrase (its `key` is the
// volume key); nothing, and an empty range, when no volume has one.
[[nodiscard]] std::expected<KeylockerRange, std::string> build_keybags(
    Image& image, const ContainerSpec& spec, const std::array<std::uint8_t, 16>& container_uuid);

}  // namespace vandrel::fixture
