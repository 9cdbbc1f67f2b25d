#pragma once

// One-shot zlib (RFC 1950, Adler-32 checked) decoding into an exact-size
// buffer, over libdeflate. Inside the component only.

#include <cstddef>
#include <memory>

#include "vandrel/core/base/error.h"
#include "vandrel/host/bytes.h"

struct libdeflate_decompressor;

namespace vandrel::core::zlib {

enum class InflateStatus {
  complete,   // filled the output exactly
  corrupt,    // bad data, a bad checksum or a truncated stream
  too_long,   // the stream holds more than the output
  too_short,  // the stream ended before filling the output
};

struct InflateOutcome {
  InflateStatus status;
  std::size_t produced;  // with too_short: the stream's length
};

// The decoder's words for a status, used after our own prefix in messages.
[[nodiscard]] const char* describe(InflateStatus status);

class Inflater {
 public:
  [[nodiscard]] static ApfsResult<Inflater> create();
  [[nodiscard]] InflateOutcome inflate(host::Bytes input, host::MutableBytes out) const;

 private:
  struct Free {
    void operator()(libdeflate_decompressor* d) const;
  };
  explicit Inflater(libdeflate_decompressor* d) : decompressor_(d) {}
  std::unique_ptr<libdeflate_decompressor, Free> decompressor_;
};

}  // namespace vandrel::core::zlib
