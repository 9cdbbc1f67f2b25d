#pragma once

#include <expected>
#include <memory>
#include <string>

#include "vandrel/host/bytes.h"

struct evp_md_ctx_st;  // OpenSSL's digest state, kept out of this header

namespace vandrel::host {

// SHA-256 of everything fed to it, in pieces.
class Sha256Stream {
 public:
  // Fails only when the library cannot allocate its state.
  [[nodiscard]] static std::expected<Sha256Stream, std::string> start();
  void update(Bytes bytes);
  // The digest as 64 lower-case hexadecimal digits; the stream is spent.
  [[nodiscard]] std::string finish();

 private:
  Sha256Stream() = default;
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace vandrel::host
