/*
 * Tests writing UDIF disk images and sparsebundles from a raw file, then reading them back through
 * the block readers, and through qemu-img when it is installed, to compare against the raw bytes.
 * mixed_content builds the input, and expect_reads walks a reader in fixed pieces to compare it
 * with an expected buffer. UDIF output is compared with the raw content padded to whole 512-byte
 * sectors. Sparsebundle output is compared with the unpadded raw content. Further tests check that
 * two writes give identical bytes and that bad arguments produce exact error texts.
 */
#include "vandrel/image_writer/image_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "vandrel/block/file_reader.h"
#include "vandrel/block/open_source.h"
#include "vandrel/block/udif.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/failure.h"

namespace vandrel::image_writer {
namespace {

namespace fs = std::filesystem;

// Random bytes, a run of zeros long enough for whole zero chunks, and text,
// ending off a sector boundary.
std::vector<std::byte> mixed_content(std::size_t random, std::size_t zeros, std::size_t text) {
  std::vector<std::byte> out;
  // A fixed seed makes the random part the same on every run, so expected buffers can be rebuilt
  // rather than stored.
  std::mt19937 generator(42);
  for (std::size_t i = 0; i < random; ++i) out.push_back(static_cast<std::byte>(generator()));
  // resize value-initialises the new bytes, so this appends `zeros` zero bytes after the random
  // part.
  out.resize(out.size() + zeros);
  // The index wraps at 12, the length of the literal without its terminator, so the text repeats
  // for as long as asked.
  for (std::size_t i = 0; i < text; ++i) out.push_back(static_cast<std::byte>("sector text\n"[i % 12]));
  return out;
}

// Reads the whole source in pieces of `piece` bytes and compares with `expected`.
void expect_reads(const block::BlockReader& reader, const std::vector<std::byte>& expected, std::size_t piece) {
  ASSERT_EQ(reader.size(), expected.size());
  std::vector<std::byte> buffer(piece);
  for (std::uint64_t offset = 0; offset < expected.size(); offset += piece) {
    // The last piece is shorter: 3,200,512 bytes read in pieces of 65,537 give 48 full pieces and
    // a final 54,736.
    const std::size_t length = std::min<std::size_t>(piece, expected.size() - offset);
    const auto read = reader.read_exact_at(offset, std::span(buffer.data(), length));
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length),
                           expected.begin() + static_cast<std::ptrdiff_t>(offset)))
        << "differs in [" << offset << ", +" << length << ")";
  }
}

TEST(WriteUdif, RoundTripsThroughOurReaderAndQemuImg) {
  const testing::TempDir dir;
  const auto raw = mixed_content(1'000'000, 1'500'000, 700'123);
  testing::write_file(dir / "disk.raw", raw);
  auto padded = raw;
  // Rounds up to a whole sector: 3,200,123 bytes becomes 6,251 sectors, or 3,200,512 bytes. The
  // readers must return zeros for the 389 added bytes.
  padded.resize((raw.size() + 511) / 512 * 512);

  using Mode = UdifOptions::Mode;
  // Each case gives a write mode, a chunk length in sectors, and the exact set of chunk_type
  // values the written image must contain.
  const struct {
    Mode mode;
    std::uint32_t chunk_sectors;
    std::set<std::uint32_t> kinds;
  } cases[] = {
      {Mode::stored, 2048, {1}},
      {Mode::zlib, 2048, {0x80000005}},
      {Mode::mixed, 100, {0, 1, 0x80000005}},
      {Mode::mixed, 7, {0, 1, 0x80000005}},  // 893 chunks in four tables
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("mode {} chunk sectors {}", static_cast<int>(c.mode), c.chunk_sectors));
    const fs::path image = dir / "disk.dmg";
    // Every case writes to the same image path, so each case checks a freshly written image.
    ASSERT_TRUE(write_udif(dir / "disk.raw", image, {.chunk_sectors = c.chunk_sectors, .mode = c.mode}));

    const auto file = block::FileBlockReader::open(image);
    ASSERT_TRUE(file);
    const auto udif = block::UdifDmgReader::open(*file);
    ASSERT_TRUE(udif) << udif.error().message();
    std::set<std::uint32_t> kinds;
    for (const auto& chunk : (*udif)->chunks()) kinds.insert(chunk.chunk_type);
    EXPECT_EQ(kinds, c.kinds);
    // The chunk count is the sector count divided by chunk_sectors, rounded up. 6,251 sectors give
    // 4 chunks at 2048, 63 at 100 and 893 at 7.
    EXPECT_EQ((*udif)->chunks().size(), (padded.size() / 512 + c.chunk_sectors - 1) / c.chunk_sectors);

    const auto source = block::open_source(image);
    ASSERT_TRUE(source) << source.error().message();
    EXPECT_EQ((*source)->source_kind(), "udif-dmg");
    expect_reads(**source, padded, 65'537);  // past the page cache, across chunks
    expect_reads(**source, padded, 3'000);   // through the page cache

    // Without qemu-img on the machine, a case is checked against our own reader only.
    if (testing::have_tool("qemu-img")) {
      const fs::path converted = dir / "qemu.raw";
      ASSERT_EQ(
          testing::run_command({"qemu-img", "convert", "-f", "dmg", "-O", "raw", image.string(), converted.string()})
              .exit_code,
          0);
      EXPECT_TRUE(testing::read_file(converted) == padded) << "qemu-img decodes the image differently";
    }
  }
}

// The same input written twice must give byte-identical images.
TEST(WriteUdif, IsDeterministic) {
  const testing::TempDir dir;
  testing::write_file(dir / "disk.raw", mixed_content(300'000, 600'000, 5'000));
  ASSERT_TRUE(write_udif(dir / "disk.raw", dir / "a.dmg"));
  ASSERT_TRUE(write_udif(dir / "disk.raw", dir / "b.dmg"));
  EXPECT_TRUE(testing::read_file(dir / "a.dmg") == testing::read_file(dir / "b.dmg"));
}

// The input is 6 bands of 64 KiB: 2 random, 2 all zero, 1 text, and half a band of text. All-zero
// bands get no file, and the final band's file is only as long as its data.
TEST(WriteSparsebundle, RoundTripsWithMissingAndPartialBands) {
  constexpr std::size_t kBand = 64 << 10;
  const testing::TempDir dir;
  // Bands 0-1 data, 2-3 zeros (no files), 4 data, 5 half a band.
  auto raw = mixed_content(2 * kBand, 2 * kBand, kBand + kBand / 2);
  testing::write_file(dir / "disk.raw", raw);
  const fs::path bundle = dir / "disk.sparsebundle";
  ASSERT_TRUE(write_sparsebundle(dir / "disk.raw", bundle, kBand));

  std::set<std::string> bands;
  for (const auto& entry : fs::directory_iterator(bundle / "bands")) bands.insert(entry.path().filename());
  EXPECT_EQ(bands, (std::set<std::string>{"0", "1", "4", "5"}));
  EXPECT_EQ(fs::file_size(bundle / "bands" / "5"), kBand / 2);

  const auto source = block::open_source(bundle);
  ASSERT_TRUE(source) << source.error().message();
  EXPECT_EQ((*source)->source_kind(), "sparsebundle");
  expect_reads(**source, raw, 65'537);
  expect_reads(**source, raw, 5'000);

  // A second write onto the bundle that now exists must fail with this exact text.
  EXPECT_EQ(testing::failure_of(write_sparsebundle(dir / "disk.raw", bundle, kBand)),
            bundle.string() + " already exists");
}

// Each invalid argument yields one exact error text: a zero chunk length, a missing input file,
// and a zero band size.
TEST(ImageWriter, ReportsBadArguments) {
  const testing::TempDir dir;
  testing::write_file(dir / "disk.raw", std::vector<std::byte>(4096));
  EXPECT_EQ(testing::failure_of(write_udif(dir / "disk.raw", dir / "x.dmg", {.chunk_sectors = 0})),
            "chunk sectors 0 is not 1 to 131072");
  EXPECT_EQ(testing::failure_of(write_udif(dir / "absent", dir / "x.dmg")),
            "cannot open " + (dir / "absent").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(testing::failure_of(write_sparsebundle(dir / "disk.raw", dir / "b", 0)),
            "band size 0 is not 1 to 1073741824");
}

}  // namespace
}  // namespace vandrel::image_writer
