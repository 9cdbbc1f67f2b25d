/*
 * Owns a libdeflate decompressor and turns each one-shot zlib result into an InflateStatus. That
 * status says whether the stream filled the exact-size output, overran it, fell short, or was bad.
 */
#include "codec/zlib_internal.h"

#include <libdeflate.h>

#include <cerrno>

namespace vandrel::core::zlib {

void Inflater::Free::operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }

ApfsResult<Inflater> Inflater::create() {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  // An allocation failure is reported as an I/O error carrying ENOMEM, not as bad data.
  if (d == nullptr) return std::unexpected(ApfsError::io(ENOMEM));
  return Inflater(d);
}

const char* describe(InflateStatus status) {
  switch (status) {
    case InflateStatus::complete:
      return "complete";
    case InflateStatus::corrupt:
      return "invalid or truncated zlib data";
    case InflateStatus::too_long:
      return "more data than expected";
    case InflateStatus::too_short:
      return "less data than expected";
  }
  return "unknown zlib status";
}

InflateOutcome Inflater::inflate(host::Bytes input, host::MutableBytes out) const {
  std::size_t produced = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress(decompressor_.get(), input.data(), input.size(), out.data(), out.size(), &produced);
  switch (result) {
    case LIBDEFLATE_SUCCESS:
      // Success alone is not enough. A stream that ends early is too_short, and `produced` then
      // gives its length, e.g. 40000 bytes decoded into a 65536-byte buffer.
      if (produced != out.size()) return {InflateStatus::too_short, produced};
      return {InflateStatus::complete, produced};
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      // libdeflate gives no written count here, so the full output size is reported.
      return {InflateStatus::too_long, out.size()};
    default:
      return {InflateStatus::corrupt, 0};
  }
}

}  // namespace vandrel::core::zlib
