/*
 * Computes SHA-256 through OpenSSL's EVP interface. start() allocates and initialises a context
 * that a unique pointer owns, with Free as its deleter, so the context is released with the
 * stream. update() feeds bytes into that context, and finish() returns the digest as lowercase
 * hex.
 */
#include "vandrel/host/sha256.h"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace vandrel::host {

void Sha256Stream::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

std::expected<Sha256Stream, std::string> Sha256Stream::start() {
  Sha256Stream stream;
  stream.context_.reset(EVP_MD_CTX_new());
  // A failed allocation and a failed init give the same error, and the partly built stream frees
  // its context when it goes out of scope.
  if (!stream.context_ || EVP_DigestInit_ex(stream.context_.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("SHA-256 digest could not be started"));
  return stream;
}

void Sha256Stream::update(Bytes bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }

std::string Sha256Stream::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context_.get(), out, &length);
  std::string hex;
  hex.reserve(2 * length);
  // Each byte becomes two hex digits, so the 32-byte SHA-256 digest yields 64 characters.
  for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}

}  // namespace vandrel::host
