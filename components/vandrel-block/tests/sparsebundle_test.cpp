/*
 * Tests SparsebundleReader against bundles built in temporary folders. Each bundle has an
 * Info.plist giving band-size and total size, and a bands/ folder whose files, named by hex band
 * index, hold consecutive band-size slices of the disk. The helpers write the plist in XML, text
 * or binary form and fill bands with a pattern that depends on the band index, so a read from the
 * wrong band or offset shows up as a mismatch. The tests cover offset-to-band mapping, missing and
 * short bands reading as zeros, plist parsing and bounds, refusal of links and non-regular files,
 * the sixteen-band cache order, and open descriptor counts under concurrent readers.
 */
#include "vandrel/block/sparsebundle.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "vandrel/host/bytes.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/unprivileged.h"
#include "vandrel/testing/failure.h"

namespace vandrel::block {
namespace {

namespace fs = std::filesystem;

// Builds the XML form with band_size and size spliced in as raw element text, so callers can pass
// wrongly typed values such as negative, real or string ones; the integer overload below wraps
// both in integer elements.
std::string info_xml(const std::string& band_size, const std::string& size) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
    <key>CFBundleInfoDictionaryVersion</key><string>6.0</string>
    <key>band-size</key>)" +
         band_size + "<key>size</key>" + size + "</dict></plist>";
}

std::string info_xml(std::uint64_t band_size, std::uint64_t size) {
  return info_xml(fmt::format("<integer>{}</integer>", band_size), fmt::format("<integer>{}</integer>", size));
}

// The same in binary form: a dictionary of two 4-byte integers.
std::vector<std::byte> info_binary(std::uint32_t band_size, std::uint32_t size) {
  // Starts with the 8-byte header. Each call of the object lambda records the current length as
  // that object's offset before appending its bytes, so offsets becomes the offset table appended
  // after the last object. Offsets are single bytes, so the whole list must stay under 256 bytes.
  std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint8_t> offsets;
  const auto object = [&](std::initializer_list<std::uint8_t> bytes) {
    offsets.push_back(static_cast<std::uint8_t>(out.size()));
    out.insert(out.end(), bytes);
  };
  object({0xd2, 1, 2, 3, 4});
  object({0x59, 'b', 'a', 'n', 'd', '-', 's', 'i', 'z', 'e'});
  object({0x54, 's', 'i', 'z', 'e'});
  // Each value is appended big-endian, high byte first, after its one leading byte.
  for (const std::uint32_t v : {band_size, size})
    object({0x12, static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  // The offset table starts where the objects end, and trailer[31] records that position.
  const auto table = static_cast<std::uint8_t>(out.size());
  out.insert(out.end(), offsets.begin(), offsets.end());
  std::vector<std::uint8_t> trailer(32);
  trailer[6] = trailer[7] = 1;
  // 5 matches the five object calls above.
  trailer[15] = 5;
  trailer[31] = table;
  out.insert(out.end(), trailer.begin(), trailer.end());
  std::vector<std::byte> bytes;
  for (const auto b : out) bytes.push_back(static_cast<std::byte>(b));
  return bytes;
}

// Byte i of band b is (31·i + 17·b + i/4093) mod 256. The 17·b term makes the same offset differ
// between bands, and the i/4093 term shifts the sequence by one every 4093 bytes so it does not
// keep the same phase through a whole band.
std::vector<std::byte> band_bytes(std::size_t length, unsigned band) {
  std::vector<std::byte> out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::byte>((i * 31 + band * 17 + i / 4093) & 0xff);
  return out;
}

void write_text(const fs::path& path, std::string_view text) {
  const auto bytes = host::as_bytes(text);
  testing::write_file(path, {bytes.begin(), bytes.end()});
}

// A bundle in a fresh folder; bands are written by the test.
struct Bundle {
  testing::TempDir dir;
  // Declared after dir, so its initializer runs once the temporary folder exists.
  fs::path path = dir / "disk.sparsebundle";
  // Writes Info.plist exactly as given, even when empty, so a test can overwrite or remove it or
  // bands/ afterwards.
  explicit Bundle(std::string_view info) {
    fs::create_directories(path / "bands");
    write_text(path / "Info.plist", info);
  }
  void band(std::uint64_t index, const std::vector<std::byte>& bytes) const {
    // Band files are named by lowercase hex index, so band 10 is "a" and band 12 is "c".
    testing::write_file(path / "bands" / fmt::format("{:x}", index), bytes);
  }
};

BlockResult<std::shared_ptr<SparsebundleReader>> open_bundle(const Bundle& bundle) {
  return SparsebundleReader::open(bundle.path);
}

TEST(SparsebundleReader, MapsOffsetsToBandFilesAndHoles) {
  constexpr std::uint64_t kBand = 8 << 20;
  // Bands are 8 MiB and the disk is 12 bands plus 100 bytes; only bands 0, 10 and 12 get files,
  // and the rest are holes.
  const Bundle bundle(info_xml(kBand, 12 * kBand + 100));  // size not a multiple of the band size
  bundle.band(0, band_bytes(kBand, 0));
  bundle.band(10, band_bytes(kBand, 10));  // file "a"
  bundle.band(12, band_bytes(100, 12));    // the last, partial band
  const auto reader = open_bundle(bundle);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ((*reader)->size(), 12 * kBand + 100);
  // The sector size is 4096 here even though the bands are 8 MiB.
  EXPECT_EQ((*reader)->sector_size(), 4096u);
  EXPECT_EQ((*reader)->source_kind(), "sparsebundle");

  // Disk offset 88,080,384 is band "a" at 4,194,304.
  const auto in_a = (*reader)->read_vec(88'080'384, 16);
  ASSERT_TRUE(in_a);
  // Band 10 starts at 10 × 8,388,608 = 83,886,080, so disk offset 88,080,384 lies 4,194,304 bytes
  // into its file.
  const auto a = band_bytes(kBand, 10);
  EXPECT_TRUE(std::equal(in_a->begin(), in_a->end(), a.begin() + 4'194'304));
  // The end of band 0 and the start of the missing band 1.
  const auto across = (*reader)->read_vec(kBand - 8, 16);
  ASSERT_TRUE(across);
  EXPECT_TRUE(std::equal(across->begin(), across->begin() + 8, band_bytes(kBand, 0).end() - 8));
  // Bytes 8 to 15 come from band 1, which has no file, and must read as zeros rather than fail.
  EXPECT_EQ(std::vector<std::byte>(across->begin() + 8, across->end()), std::vector<std::byte>(8));
  // The last band up to the disk's end.
  const auto tail = (*reader)->read_vec(12 * kBand, 100);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, band_bytes(100, 12));
  std::vector<std::byte> one(1);
  // A one-byte read starting exactly at size() fails; the error carries offset, length and disk
  // size, with the offset equal to the size.
  const auto past = (*reader)->read_exact_at(12 * kBand + 100, one);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), BlockError::out_of_bounds(12 * kBand + 100, 1, 12 * kBand + 100));
}

TEST(SparsebundleReader, ReadsAShortBandFileAsZeroPadded) {
  const Bundle bundle(info_xml(1 << 20, 2 << 20));
  // Band 1's file holds only 100 of its 1 MiB; the rest of the band must read as zeros, not as an
  // error.
  bundle.band(1, band_bytes(100, 1));
  const auto reader = open_bundle(bundle);
  ASSERT_TRUE(reader) << reader.error().message();
  const auto bytes = (*reader)->read_vec(1 << 20, 1 << 20);
  ASSERT_TRUE(bytes);
  auto expected = band_bytes(100, 1);
  expected.resize(1 << 20);
  EXPECT_EQ(*bytes, expected);
}

TEST(SparsebundleReader, OpensInfoPlistInEveryForm) {
  const Bundle xml(info_xml(4096, 8192));
  const Bundle text("{ band-size = <*I4096>; size = <*I8192>; }");
  // Starts with an empty Info.plist, which the next line replaces with the binary bytes.
  const Bundle binary("");
  testing::write_file(binary.path / "Info.plist", info_binary(4096, 8192));
  // All three forms must give the same band size 4096 and size 8192.
  for (const Bundle* bundle : {&xml, &text, &binary}) {
    const auto reader = open_bundle(*bundle);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ((*reader)->band_size(), 4096u);
    EXPECT_EQ((*reader)->size(), 8192u);
  }
}

TEST(SparsebundleReader, RefusesBadBundles) {
  // An empty error means the bundle must open. The bounds sit between 4095 (refused) and 4096
  // (accepted) for band-size, and between 1 GiB (accepted) and 1 GiB + 1 (refused). A size of 0 is
  // refused, while one beyond INT64_MAX opens. Negative, real and string values are reported as
  // missing rather than as mistyped.
  const struct {
    const char* name;
    std::string info;
    std::string_view error;
  } cases[] = {
      {"root array", "<plist><array/></plist>", "Sparsebundle Info.plist root is not a dictionary"},
      {"empty", "", "Sparsebundle Info.plist parse failed: empty property list"},
      {"no band-size", "<plist><dict><key>size</key><integer>8192</integer></dict></plist>",
       "Sparsebundle Info.plist missing band-size"},
      {"negative band-size", info_xml("<integer>-4096</integer>", "<integer>8192</integer>"),
       "Sparsebundle Info.plist missing band-size"},
      {"real size", info_xml("<integer>4096</integer>", "<real>8192</real>"), "Sparsebundle Info.plist missing size"},
      {"string size", info_xml("<integer>4096</integer>", "<string>8192</string>"),
       "Sparsebundle Info.plist missing size"},
      {"band-size 4095", info_xml(4095, 8192), "Sparsebundle band-size or total size outside safe bounds"},
      {"band-size 1 GiB + 1", info_xml((1 << 30) + 1, 8192),
       "Sparsebundle band-size or total size outside safe bounds"},
      {"size 0", info_xml(4096, 0), "Sparsebundle band-size or total size outside safe bounds"},
      {"size above INT64_MAX", info_xml(4096, 18446744073709551615ull), ""},
      {"band-size 1 GiB", info_xml(1 << 30, 1), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bundle bundle(c.info);
    const auto reader = open_bundle(bundle);
    if (c.error.empty()) {
      EXPECT_TRUE(reader) << reader.error().message();
      continue;
    }
    ASSERT_FALSE(reader);
    // Every format error carries the "Invalid disk image format: " prefix.
    EXPECT_EQ(reader.error().message(), "Invalid disk image format: " + std::string(c.error));
  }

  // A plain folder instead of a Bundle, so the layout can be broken one piece at a time: first no
  // bands/, then Info.plist as a directory, then Info.plist as a symbolic link.
  const testing::TempDir dir;
  const std::string not_bundle =
      "Invalid disk image format: Not a valid Apple .sparsebundle (missing Info.plist or bands/)";
  write_text(dir / "Info.plist", info_xml(4096, 8192));
  EXPECT_EQ(testing::failure_of(SparsebundleReader::open(dir.path())).message(), not_bundle);  // no bands/
  fs::remove(dir / "Info.plist");
  fs::create_directories(dir / "Info.plist");
  fs::create_directories(dir / "bands");
  EXPECT_EQ(testing::failure_of(SparsebundleReader::open(dir.path())).message(), not_bundle);  // Info.plist is a folder

  // Info.plist as a link to a real one: refused when opened, not followed.
  const Bundle target(info_xml(4096, 8192));
  fs::remove(dir / "Info.plist");
  fs::create_symlink(target.path / "Info.plist", dir / "Info.plist");
  EXPECT_EQ(testing::failure_of(SparsebundleReader::open(dir.path())).message(),
            "Invalid disk image format: Sparsebundle Info.plist parse failed: Info.plist is a symbolic link");
}

TEST(SparsebundleReader, RefusesBandsThatAreNotRegularFiles) {
  // Band 1 is a link to a file outside the bundle, band 2 a directory and band 3 a FIFO; band 4
  // has no file.
  const Bundle bundle(info_xml(4096, 5 * 4096));
  const testing::TempDir outside;
  testing::write_file(outside / "secret", band_bytes(4096, 9));
  bundle.band(0, band_bytes(4096, 0));
  fs::create_symlink(outside / "secret", bundle.path / "bands" / "1");
  fs::create_directories(bundle.path / "bands" / "2");
  // Opening a FIFO for reading would normally block until a writer appears, so the test only
  // finishes if the reader refuses band 3 without waiting.
  ASSERT_EQ(::mkfifo((bundle.path / "bands" / "3").c_str(), 0600), 0);
  const auto reader = open_bundle(bundle);
  ASSERT_TRUE(reader) << reader.error().message();
  const auto bands = (bundle.path / "bands").string();
  const struct {
    std::uint64_t band;
    std::string error;
  } cases[] = {
      {1, "Invalid disk image format: Sparsebundle band '" + bands + "/1' is a symbolic link"},
      {2, "Invalid disk image format: Sparsebundle band '" + bands + "/2' is not a regular file"},
      {3, "Invalid disk image format: Sparsebundle band '" + bands + "/3' is not a regular file"},  // no hang
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.band);
    for (int attempt = 0; attempt < 2; ++attempt) {  // not recorded: every read tries again
      const auto bytes = (*reader)->read_vec(c.band * 4096 + 10, 10);
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().message(), c.error);
    }
  }
  // Band 0 reads normally and the missing band 4 reads as zeros.
  EXPECT_EQ(*(*reader)->read_vec(0, 4096), band_bytes(4096, 0));
  EXPECT_EQ(*(*reader)->read_vec(4 * 4096, 4096), std::vector<std::byte>(4096));
  // Only bands 0 and 4 are cached, so the refused bands 1 to 3 left no entry.
  EXPECT_EQ((*reader)->cached_bands(), (std::vector<std::uint64_t>{0, 4}));
}

TEST(SparsebundleReader, ReportsABandItCannotOpenAndReadsTheOthers) {
  // Root reads any file, so the reads run in a child that is not root.
  const Bundle bundle(info_xml(4096, 2 * 4096));
  bundle.band(0, band_bytes(4096, 0));
  bundle.band(1, band_bytes(4096, 1));
  // With no permissions, an unprivileged open of band 1 fails while band 0 stays readable.
  fs::permissions(bundle.path / "bands" / "1", fs::perms::none);
  // run_unprivileged runs the lambda in a child that is not root and returns its string. Both
  // results are joined with "|", so one comparison checks the refusal text and that band 0 still
  // reads afterwards.
  const auto outcome = testing::run_unprivileged(bundle.dir.path(), [&]() -> std::string {
    const auto reader = open_bundle(bundle);
    if (!reader) return "open failed: " + reader.error().message();
    const auto refused = (*reader)->read_vec(4096, 1);
    const auto band0 = (*reader)->read_vec(0, 4096);
    return std::string(refused ? "band 1 read" : refused.error().message()) + "|" +
           (band0 && *band0 == band_bytes(4096, 0) ? "band 0 read" : "band 0 failed");
  });
  ASSERT_TRUE(outcome) << outcome.error();
  // The expected message names the band file and appends FileBlockReader::kPermissionHint.
  EXPECT_EQ(*outcome, "Permission denied opening '" + (bundle.path / "bands" / "1").string() + "'. " +
                          std::string(FileBlockReader::kPermissionHint) + "|band 0 read");
}

TEST(SparsebundleReader, KeepsSixteenBandsLeastRecentlyUsedFirst) {
  const Bundle bundle(info_xml(4096, 20 * 4096));
  // Only even bands 0 to 16 get files; the odd ones are holes, yet reading them still takes a
  // cache slot, as the expected list 1 to 16 shows.
  for (unsigned i = 0; i < 17; i += 2) bundle.band(i, band_bytes(4096, i));
  const auto reader = open_bundle(bundle);
  ASSERT_TRUE(reader);
  // Seventeen distinct bands are read in order, and with room for sixteen the first one, band 0,
  // is evicted.
  for (std::uint64_t i = 0; i < 17; ++i) ASSERT_TRUE((*reader)->read_vec(i * 4096, 1));
  std::vector<std::uint64_t> expected;
  for (std::uint64_t i = 1; i < 17; ++i) expected.push_back(i);
  EXPECT_EQ((*reader)->cached_bands(), expected);  // band 0 went first
  // Rereading band 0 evicts band 1, now the least recently used, and puts 0 at the back, so the
  // list then starts at 2.
  ASSERT_TRUE((*reader)->read_vec(0, 1));          // and comes back
  EXPECT_EQ((*reader)->cached_bands().back(), 0u);
  EXPECT_EQ((*reader)->cached_bands().front(), 2u);
}

// Open descriptors of this process that refer to files under `folder`.
std::size_t open_files_under(const fs::path& folder) {
  // Counts the entries of /proc/self/fd whose link target lies under folder, skipping any whose
  // link cannot be read. The trailing "/" keeps a sibling folder with the same prefix from
  // counting.
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_error;
    const auto target = fs::read_symlink(entry.path(), link_error);
    if (!link_error && target.string().starts_with(folder.string() + "/")) ++count;
  }
  return count;
}

TEST(SparsebundleReader, KeepsAtMostSixteenBandFilesOpenUnderConcurrentReaders) {
  // Eight threads read 100-byte pieces from 48 bands while a watcher samples how many band files
  // are open. Bands 3, 8, 13 and every fifth after have no file and must read as zeros.
  constexpr unsigned kBands = 48;
  constexpr unsigned kThreads = 8;
  const Bundle bundle(info_xml(4096, kBands * 4096));
  for (unsigned i = 0; i < kBands; ++i)
    if (i % 5 != 3) bundle.band(i, band_bytes(4096, i));
  const auto reader = open_bundle(bundle);
  ASSERT_TRUE(reader);
  // /proc link targets are resolved paths, so the prefix they are compared against is
  // canonicalised too.
  const fs::path bands = fs::canonical(bundle.path / "bands");

  std::atomic<bool> stop = false;
  std::atomic<std::size_t> most_open = 0;
  // The watcher keeps the largest count it sees until stop is set, after every reader has joined.
  std::thread watcher([&] {
    while (!stop) most_open = std::max<std::size_t>(most_open, open_files_under(bands));
  });
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (unsigned i = 0; i < 400; ++i) {
        // (t·7 + i·13) mod 48 spreads each thread over all bands. within is at most 3995, so
        // within + 100 ≤ 4095 keeps every read inside one band.
        const unsigned band = (t * 7 + i * 13) % kBands;
        std::vector<std::byte> got(100);
        const std::uint64_t within = (i * 97) % 3996;
        const auto expected = band % 5 == 3 ? std::vector<std::byte>(4096) : band_bytes(4096, band);
        if (!(*reader)->read_exact_at(band * 4096ull + within, got) ||
            !std::equal(got.begin(), got.end(), expected.begin() + static_cast<std::ptrdiff_t>(within)))
          ++mismatches;
      }
    });
  for (auto& thread : threads) thread.join();
  stop = true;
  watcher.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_LE((*reader)->cached_bands().size(), 16u);
  // A reader that loses a race holds its own handle for one read only.
  EXPECT_LE(most_open.load(), 16u + kThreads);
  // Once idle, exactly the kept band files are open.
  const auto kept = (*reader)->cached_bands();
  // Holes are kept without an open file, so only the kept bands that have files should have
  // descriptors.
  EXPECT_EQ(open_files_under(bands), static_cast<std::size_t>(std::count_if(
                                         kept.begin(), kept.end(), [](std::uint64_t b) { return b % 5 != 3; })));
}

TEST(SparsebundleReader, ReadsTheSyntheticFixtureBands) {
  // Skips the test when the fixture is absent.
  VANDREL_FIXTURE_OR_SKIP(path, "sparse/synthetic.sparsebundle");
  // Its 1 KiB bands are below the accepted minimum.
  const auto refused = SparsebundleReader::open(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Invalid disk image format: Sparsebundle band-size or total size outside safe bounds");

  // Its band files in a bundle of 4 KiB bands: band 1 is missing and reads as
  // zeros, the short bands 0 and 2 are padded with zeros.
  const Bundle copy(info_xml(4096, 3 * 4096));
  const auto band0 = testing::read_file(path / "bands" / "0");
  const auto band2 = testing::read_file(path / "bands" / "2");
  copy.band(0, band0);
  copy.band(2, band2);
  const auto reader = open_bundle(copy);
  ASSERT_TRUE(reader);
  std::vector<std::byte> expected(3 * 4096);
  std::copy(band0.begin(), band0.end(), expected.begin());
  std::copy(band2.begin(), band2.end(), expected.begin() + 2 * 4096);
  EXPECT_EQ(*(*reader)->read_vec(0, 3 * 4096), expected);
}

}  // namespace
}  // namespace vandrel::block
