#pragma once

#include "crypto/aes_block_internal.h"
#include "vandrel/core/crypto/crypto.h"

namespace vandrel::core::crypto_internal {

// What XtsCiphers share between copies: the two expanded keys.
struct XtsState {
  AesKey data;   // decryption
  AesKey tweak;  // encryption

  // XtsCiphers on OpenSSL's AES block functions even where the CPU has AES
  // instructions; tests and benchmarks compare the two paths.
  [[nodiscard]] static ApfsResult<XtsCiphers> create_portable(XtsKind kind, host::Bytes data_key,
                                                              host::Bytes tweak_key);
  [[nodiscard]] static ApfsResult<XtsCiphers> make(XtsKind kind, std::optional<AesKey> data,
                                                   std::optional<AesKey> tweak);
};

}  // namespace vandrel::core::crypto_internal
