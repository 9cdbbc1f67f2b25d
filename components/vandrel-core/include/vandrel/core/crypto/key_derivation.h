#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vandrel/core/base/error.h"
#include "vandrel/core/crypto/secret_bytes.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::byte, kSha256Size>;

// SHA-256 of the concatenation of the given pieces.
[[nodiscard]] Sha256Digest sha256(std::initializer_list<host::Bytes> pieces);

// HMAC with SHA-256. The caller wipes the result when it is secret; every
// intermediate state is wiped here.
[[nodiscard]] Sha256Digest hmac_sha256(host::Bytes key, host::Bytes message);

// PBKDF2 with HMAC-SHA256, filling `out` (any length) from the password, salt
// and iteration count. The password's pad states are computed once, and each
// iteration costs two SHA-256 compressions. Every intermediate is wiped. An
// iteration count of 0 is DecryptionFailed and leaves `out` zeroed.
[[nodiscard]] ApfsResult<void> pbkdf2_hmac_sha256(host::Bytes password, host::Bytes salt, std::uint32_t iterations,
                                                  host::MutableBytes out);

// AES key unwrap with the default initial value A6A6A6A6A6A6A6A6. The key is
// 16 bytes (AES-128) or 32 (AES-256), the wrapped data a multiple of 8 bytes
// and at least 24 long; anything else, and an integrity value other than the
// default, is DecryptionFailed. The result is 8 bytes shorter than the
// wrapped data, and the working copy is wiped whatever the outcome.
[[nodiscard]] ApfsResult<SecretBytes> rfc3394_aes_unwrap(host::Bytes key, host::Bytes wrapped);

}  // namespace vandrel::core
