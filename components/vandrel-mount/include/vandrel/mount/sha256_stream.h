#pragma once

#include <openssl/evp.h>

#include <expected>
#include <memory>
#include <string>

#include "vandrel/host/bytes.h"

namespace vandrel::mount {

// SHA-256 of everything fed to it, in pieces.
class Sha256Stream {
 public:
  // Fails only when the library cannot allocate its state.
  [[nodiscard]] static std::expected<Sha256Stream, std::string> start();
  void update(host::Bytes bytes);
  // The digest as 64 lower-case hexadecimal digits; the stream is spent.
  [[nodiscard]] std::string finish();

 private:
  Sha256Stream() = default;
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

}  // namespace vandrel::mount
