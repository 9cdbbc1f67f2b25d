// image-writer: wraps a raw image as a UDIF image or a sparse bundle, for tests
// and benchmarks.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "vandrel/image_writer/image_writer.h"

namespace {

using vandrel::image_writer::UdifOptions;

// Exit code 2 marks bad arguments, apart from the 1 that report returns when a writer fails; every
// malformed command line ends here.
int usage() {
  std::fputs(
      "usage: image-writer udif RAW OUT [--chunk-sectors N] [--mode stored|zlib|mixed]\n"
      "       image-writer sparsebundle RAW OUT [--band-size N]\n",
      stderr);
  return 2;
}

// Accepts only a non-empty run of decimal digits that from_chars consumes entirely and that fits
// in 64 bits: "2048" passes, while "12x", "-5" and "" fail.
bool parse_number(std::string_view text, std::uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

int report(const std::expected<void, std::string>& result) {
  if (result) return 0;
  std::fprintf(stderr, "image-writer: %s\n", result.error().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The command, RAW and OUT take argv[1] to argv[3], so any flags start at index 4.
  if (argc < 4) return usage();
  const std::string_view command = argv[1];
  if (command == "udif") {
    UdifOptions options;
    for (int i = 4; i < argc; ++i) {
      const std::string_view flag = argv[i];
      // A flag with no value after it falls through to usage.
      if (flag == "--chunk-sectors" && i + 1 < argc) {
        std::uint64_t value = 0;
        // Only the 32-bit range is checked here; 0 or anything above 131072 passes and is refused
        // by write_udif, with a message and exit code 1.
        if (!parse_number(argv[++i], value) || value > UINT32_MAX) return usage();
        options.chunk_sectors = static_cast<std::uint32_t>(value);
      } else if (flag == "--mode" && i + 1 < argc) {
        const std::string_view mode = argv[++i];
        if (mode == "stored")
          options.mode = UdifOptions::Mode::stored;
        else if (mode == "zlib")
          options.mode = UdifOptions::Mode::zlib;
        else if (mode == "mixed")
          options.mode = UdifOptions::Mode::mixed;
        else
          return usage();
      } else {
        return usage();
      }
    }
    return report(vandrel::image_writer::write_udif(argv[2], argv[3], options));
  }
  if (command == "sparsebundle") {
    // 8 << 20 is 8388608 bytes, the same default the header gives.
    std::uint64_t band_size = 8 << 20;
    for (int i = 4; i < argc; ++i) {
      const std::string_view flag = argv[i];
      if (flag == "--band-size" && i + 1 < argc) {
        // Any 64-bit value is accepted here; write_sparsebundle refuses 0 and anything above 1
        // GiB.
        if (!parse_number(argv[++i], band_size)) return usage();
      } else {
        return usage();
      }
    }
    return report(vandrel::image_writer::write_sparsebundle(argv[2], argv[3], band_size));
  }
  return usage();
}
