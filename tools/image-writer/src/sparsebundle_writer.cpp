// Writes a raw image as a sparse bundle: Info.plist and bands/<hex index>.
#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "vandrel/host/bytes.h"
#include "vandrel/host/try.h"
#include "vandrel/image_writer/image_writer.h"
#include "writer_io.h"

namespace vandrel::image_writer {
namespace {

namespace fs = std::filesystem;

// The size written is the raw image's exact byte length, not rounded to whole bands; with a band
// of 8388608 and an image of 20000000 bytes, those two numbers go in as they are.
std::string encode_info_plist(std::uint64_t band_size, std::uint64_t size) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>\n"
      "\t<key>band-size</key>\n\t<integer>{}</integer>\n"
      "\t<key>bundle-backingstore-version</key>\n\t<integer>1</integer>\n"
      "\t<key>diskimage-bundle-type</key>\n\t<string>com.apple.diskimage.sparsebundle</string>\n"
      "\t<key>size</key>\n\t<integer>{}</integer>\n"
      "</dict>\n</plist>\n",
      band_size, size);
}

// Create truncates any existing file, and a failure at create, write or close is returned at once.
std::expected<void, std::string> write_whole_file(const fs::path& path, std::span<const std::byte> bytes) {
  OutputFile file = VANDREL_TRY(OutputFile::create(path));
  VANDREL_TRY_VOID(file.write(bytes));
  return file.close();
}

}  // namespace

std::expected<void, std::string> write_sparsebundle(const fs::path& raw, const fs::path& bundle,
                                                    std::uint64_t band_size, bool skip_zero_bands) {
  // Checked before any file is touched; the bound also caps the band buffer allocated below at 1
  // GiB.
  if (band_size == 0 || band_size > (std::uint64_t{1} << 30))
    return std::unexpected(fmt::format("band size {} is not 1 to {}", band_size, std::uint64_t{1} << 30));
  RawInput input = VANDREL_TRY(RawInput::open(raw));
  std::error_code ec;
  // With an error code, exists reports false when it cannot tell, so that case goes on to
  // create_directories, which reports any failure through ec.
  if (fs::exists(bundle, ec)) return std::unexpected(fmt::format("{} already exists", bundle.string()));
  const fs::path bands = bundle / "bands";
  if (!fs::create_directories(bands, ec))
    return std::unexpected(fmt::format("cannot create {}: {}", bands.string(), ec.message()));
  VANDREL_TRY_VOID(write_whole_file(bundle / "Info.plist", host::as_bytes(encode_info_plist(band_size, input.size()))));

  std::vector<std::byte> band(static_cast<std::size_t>(band_size));
  // Band files are named by hex index: a 20000000-byte image with 8388608-byte bands gives files
  // "0", "1" and "2", and the last holds 20000000 - 16777216 = 3222784 bytes. Index 10 would be
  // named "a". An empty image writes no band files.
  for (std::uint64_t index = 0; index * band_size < input.size(); ++index) {
    const std::size_t got = VANDREL_TRY(input.read(band));
    const std::span<const std::byte> bytes(band.data(), got);
    // A skipped band leaves a gap in the file names; only the indices of the files that remain
    // give their positions.
    if (skip_zero_bands && all_zero(bytes)) continue;
    VANDREL_TRY_VOID(write_whole_file(bands / fmt::format("{:x}", index), bytes));
  }
  return {};
}

}  // namespace vandrel::image_writer
