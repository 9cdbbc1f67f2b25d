/*
 * Builds GPT, MBR and bare-container disk images in memory and checks what detect_partitions
 * reports for them. make_gpt writes a header at LBA 1 and fills table slots, put_mbr_entry and
 * put_magic patch MBR slots and the "NXSB" magic, and detect wraps a buffer in a MemoryReader. The
 * tests fix the header limits, how names and labels are derived, how ranges are clipped to the
 * source, which scheme wins when several are present, which reads happen, and which read failures
 * abort detection and which only clear a probe result. SparseReader lets a gigabyte-sized source
 * be tested without holding its bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "vandrel/block/partition_map.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/checked.h"
#include "vandrel/testing/memory_reader.h"

namespace vandrel::block {
namespace {

using host::Buffer;
using host::store_le;
using testing::MemoryReader;
using Guid = std::array<std::uint8_t, 16>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Stored byte order of the type GUIDs the label table knows.
constexpr Guid kApfsType = {0xEF, 0x57, 0x34, 0x7C, 0x00, 0x00, 0xAA, 0x11,
                            0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
constexpr Guid kEfiType = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                           0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
constexpr Guid kBasicDataType = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
constexpr Guid kHfsType = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                           0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
constexpr Guid kLinuxType = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                             0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
constexpr Guid kCoreStorageType = {0x72, 0x6F, 0x74, 0x53, 0x67, 0x61, 0xAA, 0x11,
                                   0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
constexpr Guid kOtherType = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Copies the 16 bytes in the order given, so each Guid constant above lands exactly as stored on
// disk.
void put_guid(Buffer& b, std::size_t at, const Guid& guid) {
  for (std::size_t i = 0; i < guid.size(); ++i) b[at + i] = std::byte{guid[i]};
}
// Writes the four magic bytes with no terminator; callers pass a byte offset, here always 32 past
// a partition or source start.
void put_magic(Buffer& b, std::size_t at) { std::memcpy(b.data() + at, "NXSB", 4); }

// One table entry to write: slot n lands at table_lba * block + (n - 1) * entry_size, and first
// and last are inclusive sector numbers.
struct Slot {
  std::uint32_t number;  // from 1
  Guid type;
  std::uint64_t first;
  std::uint64_t last;
  std::u16string name;
};

// Defaults describe a 64 KiB disk of 512-byte blocks whose 128 entries of 128 bytes start at LBA
// 2, so the table spans bytes 1024 to 17408.
struct GptLayout {
  std::uint32_t block = 512;
  std::size_t total = 64 * 1024;
  std::uint32_t count = 128;
  std::uint32_t entry_size = 128;
  std::uint32_t header_size = 92;
  std::uint64_t table_lba = 2;
  std::vector<Slot> slots;
};

// A disk with a GPT header in LBA 1 and its table at `table_lba`; the unique
// GUID of slot n is n repeated, the disk GUID counts 0xA0 upwards.
Buffer make_gpt(const GptLayout& g) {
  Buffer b(g.total);
  std::memcpy(b.data() + g.block, "EFI PART", 8);
  store_le<std::uint32_t>(b, g.block + 0x0C, g.header_size);
  for (std::uint8_t i = 0; i < 16; ++i) b[g.block + 0x38 + i] = std::byte(0xA0 + i);
  store_le<std::uint64_t>(b, g.block + 0x48, g.table_lba);
  store_le<std::uint32_t>(b, g.block + 0x50, g.count);
  store_le<std::uint32_t>(b, g.block + 0x54, g.entry_size);
  for (const Slot& s : g.slots) {
    // Tables placed outside the buffer keep their slots unwritten.
    const auto table = host::checked_mul<std::uint64_t>(g.table_lba, g.block);
    // checked_mul fails when the table's byte offset overflows, as in the wrapping-LBA header
    // case, and range_fits rejects an entry ending past the buffer; the header is still written
    // either way.
    if (!table ||
        !host::range_fits<std::uint64_t>(*table + std::uint64_t{s.number - 1} * g.entry_size, g.entry_size, b.size()))
      continue;
    const std::size_t at = *table + std::size_t{s.number - 1} * g.entry_size;
    put_guid(b, at, s.type);
    // The unique GUID is the slot number in all 16 bytes, so slot 3 formats as
    // 03030303-0303-0303-0303-030303030303.
    for (std::size_t i = 0; i < 16; ++i) b[at + 0x10 + i] = std::byte(s.number);
    store_le<std::uint64_t>(b, at + 0x20, s.first);
    store_le<std::uint64_t>(b, at + 0x28, s.last);
    // Names go in as UTF-16LE from 0x38 with no terminator added; 36 units fill the field up to
    // the 128-byte entry end.
    for (std::size_t i = 0; i < s.name.size(); ++i) store_le<std::uint16_t>(b, at + 0x38 + 2 * i, s.name[i]);
  }
  return b;
}

// Wraps the buffer in a MemoryReader reporting the given sector size; detect_partitions takes the
// reader by shared_ptr.
BlockResult<PartitionMap> detect(Buffer bytes, std::uint32_t sector = 512) {
  return detect_partitions(std::make_shared<MemoryReader>(std::move(bytes), sector));
}

TEST(DetectPartitions, GptEntriesFollowTheTable) {
  GptLayout g;
  // 200 entries of 128 bytes end at 1024 + 25600 = 26624, still inside the 64 KiB disk, so a count
  // above the default is accepted.
  g.count = 200;
  // Slots 1, 2 and 4 stay zero and are not listed; entries come back in slot order with the slot
  // number as index.
  g.slots = {{3, kLinuxType, 64, 71, u"  home\t"}, {5, kApfsType, 80, 95, u""}};
  const auto map = detect(make_gpt(g));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->scheme, PartitionScheme::gpt);
  EXPECT_EQ(scheme_text(map->scheme), "gpt");
  EXPECT_EQ(map->sector_size, 512u);
  // Disk GUID bytes A0..AF are stored in order; the text form reverses the first three groups,
  // giving A3A2A1A0-A5A4-A7A6, then the rest unchanged.
  EXPECT_EQ(map->disk_guid, "A3A2A1A0-A5A4-A7A6-A8A9-AAABACADAEAF");
  EXPECT_EQ(map->total_size_bytes, 65536u);
  ASSERT_EQ(map->partitions.size(), 2u);
  // Sectors 64..71 inclusive give offset 64 * 512 = 32768 and size 8 * 512 = 4096; the stored name
  // loses its surrounding spaces and tab.
  EXPECT_EQ(map->partitions[0], (PartitionEntry{.index = 3,
                                                .name = "home",
                                                .type_guid = "0FC63DAF-8483-4772-8E79-3D69D8477DE4",
                                                .type_label = "Linux Filesystem",
                                                .unique_guid = "03030303-0303-0303-0303-030303030303",
                                                .start_lba = 64,
                                                .end_lba = 71,
                                                .offset_bytes = 32768,
                                                .size_bytes = 4096,
                                                .is_apfs = false}));
  EXPECT_EQ(map->partitions[1].index, 5u);
  // An empty stored name falls back to "Partition " plus the slot number.
  EXPECT_EQ(map->partitions[1].name, "Partition 5");
  EXPECT_EQ(map->partitions[1].type_guid, kApfsContainerTypeGuid);
  EXPECT_EQ(map->partitions[1].type_label, "Apple APFS Container");
  EXPECT_TRUE(map->partitions[1].is_apfs);
}

TEST(DetectPartitions, GptLabelsAndProbe) {
  struct Case {
    Guid type;
    bool magic;  // "NXSB" at byte 32 of the partition
    std::string_view label;
    bool is_apfs;
  };
  // The label follows the type GUID, but the magic turns the Basic Data and unknown types into an
  // APFS container, and the APFS type counts as a container even without the magic.
  const Case cases[] = {
      {kEfiType, false, "EFI System Partition", false},
      {kBasicDataType, false, "Microsoft Basic Data (exFAT / NTFS / FAT32)", false},
      {kBasicDataType, true, "Apple APFS Container", true},
      {kHfsType, false, "Apple HFS+", false},
      {kLinuxType, false, "Linux Filesystem", false},
      {kCoreStorageType, false, "Apple CoreStorage", false},
      {kOtherType, false, "Other Partition", false},
      {kOtherType, true, "Apple APFS Container", true},
      {kApfsType, false, "Apple APFS Container", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GptLayout g;
    g.slots = {{1, c.type, 40, 47, u"p"}};
    Buffer bytes = make_gpt(g);
    // The partition starts at LBA 40, so its byte 32 is 40 * 512 + 32 = 20512.
    if (c.magic) put_magic(bytes, 40 * 512 + 32);
    const auto map = detect(std::move(bytes));
    ASSERT_TRUE(map);
    ASSERT_EQ(map->partitions.size(), 1u);
    EXPECT_EQ(map->partitions[0].type_label, c.label);
    EXPECT_EQ(map->partitions[0].is_apfs, c.is_apfs);
  }
}

TEST(DetectPartitions, GptNames) {
  // 36 units fill the whole name field, so the name is read up to the field end with no terminator
  // present.
  const std::u16string thirty_six(36, u'x');
  struct Case {
    std::u16string stored;
    std::string name;
  };
  // Trimming also removes non-ASCII spaces, an all-space name falls back to the default, and the
  // rest becomes UTF-8 with each unpaired surrogate replaced by the three-byte replacement
  // sequence.
  const Case cases[] = {
      {thirty_six, std::string(36, 'x')},
      {u"     ", "Partition 1"},
      {u"\u00A0Disk\u3000", "Disk"},
      {u"Donn\u00E9es",
       "Donn\xC3\xA9"
       "es"},
      {u"a\xD83D\xDE00", "a\xF0\x9F\x98\x80"},  // a surrogate pair
      {u"a\xD800z", "a\xEF\xBF\xBDz"},          // lone high surrogate
      {u"\xDC00", "\xEF\xBF\xBD"},              // lone low surrogate
      {std::u16string(u"ab\0cd", 5), "ab"},     // stops at the first zero unit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GptLayout g;
    g.slots = {{1, kLinuxType, 40, 47, c.stored}};
    const auto map = detect(make_gpt(g));
    ASSERT_TRUE(map);
    ASSERT_EQ(map->partitions.size(), 1u);
    EXPECT_EQ(map->partitions[0].name, c.name);
  }
}

TEST(DetectPartitions, GptSlotsAndArithmetic) {
  GptLayout g;
  // With 512-byte sectors the last addressable LBA is 39, and the table at 1024..17408 still fits.
  g.total = 40 * 512;  // the source ends at LBA 40
  g.slots = {
      {1, kLinuxType, 30, 29, u"inverted"},  // skipped
      {2, Guid{}, 30, 35, u"no type"},       // skipped
      {3, kLinuxType, 36, 49, u"cut"},       // runs past the end
      {4, kApfsType, 100, 120, u"beyond"},   // APFS by type alone
      {6, kLinuxType, 0, kMax, u"all"},      // cut at the end
  };
  const auto map = detect(make_gpt(g));
  ASSERT_TRUE(map);
  // Slots 3, 4 and 6 survive in order. Slot 3 keeps end_lba 49 but its size covers only LBAs
  // 36..39, 4 * 512 = 2048 bytes. Slot 4 starts at 100 * 512 = 51200, past the 20480-byte end, so
  // its size is 0 but it is still listed. Slot 6 is clipped to all 20480 bytes.
  ASSERT_EQ(map->partitions.size(), 3u);
  const auto& cut = map->partitions[0];
  EXPECT_EQ(cut.index, 3u);
  EXPECT_EQ(cut.end_lba, 49u);
  EXPECT_EQ(cut.size_bytes, 4u * 512);
  const auto& beyond = map->partitions[1];
  EXPECT_TRUE(beyond.is_apfs);
  EXPECT_EQ(beyond.offset_bytes, 51200u);
  EXPECT_EQ(beyond.size_bytes, 0u);
  const auto& all = map->partitions[2];
  EXPECT_EQ(all.offset_bytes, 0u);
  EXPECT_EQ(all.size_bytes, 40u * 512);

  // A start sector whose byte offset does not fit 64 bits is an error, not an
  // offset saturated to the largest value.
  g.slots = {{5, kLinuxType, kMax / 2, kMax, u"huge"}};
  const auto huge = detect(make_gpt(g));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(),
            "Invalid disk image format: GPT partition 5 starts at sector 0x7fffffffffffffff, past what 512-byte "
            "sectors can address");
}

TEST(DetectPartitions, GptHeaderChecks) {
  struct Case {
    const char* name;
    void (*change)(GptLayout&);
    bool found;
  };
  // Limits fixed by these cases: header size 92..512, entry size 128..1024, a nonzero count, and a
  // table that fits the source. 127 * 512 = 65024 leaves 512 bytes for a 16 KiB table, and kMax /
  // 256 * 512 wraps 64 bits, so make_gpt also writes no slot.
  const Case cases[] = {
      {"valid", [](GptLayout&) {}, true},
      {"header size 91", [](GptLayout& g) { g.header_size = 91; }, false},
      {"header size 513", [](GptLayout& g) { g.header_size = 513; }, false},
      {"header size 512", [](GptLayout& g) { g.header_size = 512; }, true},
      {"no entries", [](GptLayout& g) { g.count = 0; }, false},
      {"entry size 127", [](GptLayout& g) { g.entry_size = 127; }, false},
      {"entry size 1025", [](GptLayout& g) { g.entry_size = 1025; }, false},
      {"entry size 1024",
       [](GptLayout& g) {
         g.entry_size = 1024;
         // 1024-byte entries times the default 128 would need 128 KiB, more than the 64 KiB disk,
         // so the count drops to 16 (16 KiB).
         g.count = 16;
       },
       true},
      {"table past the end", [](GptLayout& g) { g.table_lba = 127; }, false},
      {"table LBA wraps", [](GptLayout& g) { g.table_lba = kMax / 256; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GptLayout g;
    g.slots = {{1, kLinuxType, 100, 101, u"x"}};
    c.change(g);
    // The reader reports 2048-byte sectors: a header found at byte 512 yields 512, while a
    // rejected one leaves the reader's 2048.
    const auto map = detect(make_gpt(g), 2048);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->scheme, c.found ? PartitionScheme::gpt : PartitionScheme::unknown);
    EXPECT_EQ(map->sector_size, c.found ? 512u : 2048u);
  }

  // No used slot still makes a GPT map.
  GptLayout empty;
  const auto none = detect(make_gpt(empty));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->scheme, PartitionScheme::gpt);
  EXPECT_TRUE(none->partitions.empty());
}

TEST(DetectPartitions, GptUsesAtMost512Slots) {
  GptLayout g;
  // 2 MiB holds the 600-entry table; slot 512 sits at 1024 + 511 * 128, and slot 513 follows it.
  g.total = 2 * 1024 * 1024;
  g.count = 600;
  g.slots = {{512, kLinuxType, 1000, 1001, u"last"}, {513, kLinuxType, 1002, 1003, u"ignored"}};
  // Kept as a pointer so its read log can be checked after detection.
  const auto reader = std::make_shared<MemoryReader>(make_gpt(g));
  const auto map = detect_partitions(reader);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->partitions.size(), 1u);
  EXPECT_EQ(map->partitions[0].index, 512u);
  // Header, then the whole table in one read, then the probe.
  const auto reads = reader->reads();
  ASSERT_GE(reads.size(), 2u);
  // Only 512 * 128 = 65536 of the 600 * 128 = 76800 table bytes are read, in one read starting at
  // LBA 2.
  EXPECT_EQ(reads[1].offset, 1024u);
  EXPECT_EQ(reads[1].length, 512u * 128);
}

TEST(DetectPartitions, GptAt4096AndPrecedence) {
  GptLayout g4;
  // Header at byte 4096 and table at LBA 2 = byte 8192; LBAs 10..19 give offset 10 * 4096 = 40960
  // and size 10 * 4096 = 40960.
  g4.block = 4096;
  g4.total = 256 * 1024;
  g4.slots = {{2, kApfsType, 10, 19, u"Mac"}};
  const auto map = detect(make_gpt(g4));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->scheme, PartitionScheme::gpt);
  EXPECT_EQ(map->sector_size, 4096u);
  ASSERT_EQ(map->partitions.size(), 1u);
  EXPECT_EQ(map->partitions[0].offset_bytes, 40960u);
  EXPECT_EQ(map->partitions[0].size_bytes, 40960u);

  // Both headers valid, a protective MBR and a container magic at 32: the
  // 512-byte table wins.
  GptLayout g512;
  g512.total = 256 * 1024;
  // Moving the 512-byte table to LBA 64, byte 32768, keeps it clear of the bytes copied below.
  g512.table_lba = 64;
  g512.slots = {{1, kLinuxType, 100, 101, u"first"}};
  Buffer both = make_gpt(g512);
  const Buffer second = make_gpt(g4);
  // Copies bytes 4096..24576 of the 4096-block image, its header at 4096 and its table from 8192,
  // into the same range of both.
  std::copy_n(second.begin() + 4096, 4096 * 5, both.begin() + 4096);  // header and table
  // A type 0xEE entry in MBR slot 1 covering 1000 sectors, plus the 0x55 0xAA signature, makes a
  // protective MBR.
  both[446 + 4] = std::byte{0xEE};
  store_le<std::uint32_t>(both, 446 + 12, 1000);
  both[510] = std::byte{0x55};
  both[511] = std::byte{0xAA};
  put_magic(both, 32);
  const auto first = detect(both);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sector_size, 512u);
  ASSERT_EQ(first->partitions.size(), 1u);
  EXPECT_EQ(first->partitions[0].name, "first");
}

TEST(DetectPartitions, SmallSources) {
  struct Case {
    std::size_t size;
    bool magic;
    PartitionScheme scheme;
    std::uint32_t sector;
  };
  // Under 512 bytes there is no MBR, so only the magic at 32 can be found; 39 bytes are too few
  // for it to count while 40 suffice, and unrecognised sources keep the reader's 4096-byte sector
  // size.
  const Case cases[] = {
      {0, false, PartitionScheme::unknown, 4096},
      {39, true, PartitionScheme::unknown, 4096},
      {40, true, PartitionScheme::raw_apfs, 4096},
      {511, false, PartitionScheme::unknown, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Buffer bytes(c.size);
    if (c.magic) put_magic(bytes, 32);
    const auto reader = std::make_shared<MemoryReader>(std::move(bytes), 4096);
    const auto map = detect_partitions(reader);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->scheme, c.scheme);
    EXPECT_EQ(map->sector_size, c.sector);
    EXPECT_EQ(map->total_size_bytes, c.size);
    // No read may reach past the source, including for the empty one.
    for (const auto& read : reader->reads()) EXPECT_LE(read.offset + read.length, c.size);
  }

  // 603 bytes with a GPT signature at 512: never read as a header.
  Buffer short_gpt(603);
  std::memcpy(short_gpt.data() + 512, "EFI PART", 8);
  const auto reader = std::make_shared<MemoryReader>(std::move(short_gpt));
  ASSERT_TRUE(detect_partitions(reader));
  for (const auto& read : reader->reads()) EXPECT_NE(read.offset, 512u);
}

// Zeros of any length with a few bytes set, so a large source costs nothing.
class SparseReader final : public BlockReader {
 public:
  SparseReader(std::uint64_t size, Buffer head) : size_(size), head_(std::move(head)) {}
  std::uint64_t size() const override { return size_; }
  std::uint32_t sector_size() const override { return 512; }
  std::string_view source_kind() const override { return "raw"; }
  // Bounds are checked against size_ first, so a read past the end fails as out_of_bounds; bytes
  // past head_ come back as zero.
  BlockResult<void> read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const override {
    if (!host::range_fits<std::uint64_t>(offset, buffer.size(), size_))
      return std::unexpected(BlockError::out_of_bounds(offset, buffer.size(), size_));
    for (std::size_t i = 0; i < buffer.size(); ++i)
      buffer[i] = offset + i < head_.size() ? head_[offset + i] : std::byte{0};
    return {};
  }

 private:
  std::uint64_t size_;
  Buffer head_;
};

// A 1 GB source of zeros with NXSB at byte 32 and no GPT or MBR signature.
TEST(DetectPartitions, BareContainer) {
  Buffer head(64);
  put_magic(head, 32);
  const auto map = detect_partitions(std::make_shared<SparseReader>(1'000'000'000, head));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->scheme, PartitionScheme::raw_apfs);
  EXPECT_EQ(scheme_text(map->scheme), "raw-apfs");
  // A bare container is reported in 4096-byte blocks although this reader reports 512.
  EXPECT_EQ(map->sector_size, 4096u);
  EXPECT_FALSE(map->disk_guid);
  ASSERT_EQ(map->partitions.size(), 1u);
  // 1'000'000'000 / 4096 is 244140.625, reported as end_lba 244140; the size is the whole source.
  EXPECT_EQ(map->partitions[0], (PartitionEntry{.index = 0,
                                                .name = "APFS Container",
                                                .type_guid = "7C3457EF-0000-11AA-AA11-00306543ECAC",
                                                .type_label = "Apple APFS",
                                                .unique_guid = "",
                                                .start_lba = 0,
                                                .end_lba = 244'140,
                                                .offset_bytes = 0,
                                                .size_bytes = 1'000'000'000,
                                                .is_apfs = true}));
}

// Writes MBR slot 1..4 at 446 + 16 * (slot - 1): type at +4, start LBA at +8, sector count at +12;
// every call also sets the signature at 510.
void put_mbr_entry(Buffer& b, int slot, std::uint8_t type, std::uint32_t first, std::uint32_t count) {
  const std::size_t at = 446 + 16 * static_cast<std::size_t>(slot - 1);
  b[at + 4] = std::byte{type};
  store_le<std::uint32_t>(b, at + 8, first);
  store_le<std::uint32_t>(b, at + 12, count);
  b[510] = std::byte{0x55};
  b[511] = std::byte{0xAA};
}

TEST(DetectPartitions, MbrEntries) {
  // The 4 MiB source holds the partition whole; in the 2 MiB one its size is clipped to 2 MiB - 1
  // MiB.
  for (const std::size_t size : {std::size_t{4 * 1024 * 1024}, std::size_t{2 * 1024 * 1024}}) {
    SCOPED_TRACE(size);
    Buffer bytes(size);
    // Start 2048 * 512 = 1048576, 4096 sectors = 2097152 bytes, end 2048 + 4096 - 1 = 6143; MBR
    // sectors are 512 bytes even though the reader reports 4096.
    put_mbr_entry(bytes, 2, 0xAF, 2048, 4096);
    const auto map = detect(std::move(bytes), 4096);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->scheme, PartitionScheme::mbr);
    EXPECT_EQ(map->sector_size, 512u);
    ASSERT_EQ(map->partitions.size(), 1u);
    EXPECT_EQ(map->partitions[0], (PartitionEntry{.index = 2,
                                                  .name = "MBR Partition 2",
                                                  .type_guid = "MBR-0xAF",
                                                  .type_label = "Apple HFS/HFS+",
                                                  .unique_guid = "",
                                                  .start_lba = 2048,
                                                  .end_lba = 6143,
                                                  .offset_bytes = 1'048'576,
                                                  .size_bytes = std::min<std::uint64_t>(2'097'152, size - 1'048'576),
                                                  .is_apfs = false}));
  }

  struct Case {
    std::uint8_t type;
    bool magic;
    std::string_view label;
  };
  // Type 0x05 gets the generic label, and the magic at the partition's byte 32 overrides whatever
  // label the type gives.
  const Case cases[] = {{0x07, false, "exFAT / NTFS"},
                        {0x0B, false, "FAT32"},
                        {0x0C, false, "FAT32"},
                        {0x83, false, "Linux"},
                        {0xEF, false, "EFI System"},
                        {0x05, false, "MBR Partition"},
                        {0x07, true, "Apple APFS Container"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Buffer bytes(8192);
    put_mbr_entry(bytes, 1, c.type, 4, 8);
    // The partition starts at LBA 4, so the probe reads byte 4 * 512 + 32 = 2080.
    if (c.magic) put_magic(bytes, 4 * 512 + 32);
    const auto map = detect(std::move(bytes));
    ASSERT_TRUE(map);
    ASSERT_EQ(map->partitions.size(), 1u);
    EXPECT_EQ(map->partitions[0].type_label, c.label);
    EXPECT_EQ(map->partitions[0].is_apfs, c.magic);
  }

  // Only empty, protective or zero-length entries: nothing recognised.
  Buffer unused(8192);
  put_mbr_entry(unused, 1, 0xEE, 1, 100);
  put_mbr_entry(unused, 2, 0x00, 1, 100);
  put_mbr_entry(unused, 3, 0x83, 1, 0);
  const auto map = detect(std::move(unused));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->scheme, PartitionScheme::unknown);
  EXPECT_EQ(map->sector_size, 512u);

  // Extreme 32-bit values stay exact in 64 bits.
  Buffer far(8192);
  // 0xFFFFFFFF + 0xFFFFFFFF - 1 = 0x1FFFFFFFD, beyond 32 bits; the partition lies wholly past the
  // 8192-byte source, so its size is 0.
  put_mbr_entry(far, 4, 0x83, 0xFFFFFFFF, 0xFFFFFFFF);
  const auto far_map = detect(std::move(far));
  ASSERT_TRUE(far_map);
  ASSERT_EQ(far_map->partitions.size(), 1u);
  EXPECT_EQ(far_map->partitions[0].end_lba, 0x1FFFFFFFDu);
  EXPECT_EQ(far_map->partitions[0].offset_bytes, 0xFFFFFFFFull * 512);
  EXPECT_EQ(far_map->partitions[0].size_bytes, 0u);
}

TEST(DetectPartitions, ReadFailures) {
  GptLayout g;
  g.slots = {{1, kBasicDataType, 40, 47, u"x"}};
  struct Case {
    const char* name;
    std::uint64_t failing_offset;
    bool fails;
  };
  // A failure at the GPT header (512) or table (1024) aborts with the reader's EIO, while a
  // failing probe at the partition's byte 32 only leaves is_apfs false though the magic is
  // present.
  const Case cases[] = {
      {"gpt header", 512, true},
      {"gpt table", 1024, true},
      {"probe", 40 * 512 + 32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer bytes = make_gpt(g);
    put_magic(bytes, 40 * 512 + 32);
    const auto reader = std::make_shared<MemoryReader>(std::move(bytes));
    reader->fail_when([&](std::uint64_t offset, std::uint64_t) { return offset == c.failing_offset; });
    const auto map = detect_partitions(reader);
    ASSERT_EQ(map.has_value(), !c.fails);
    if (c.fails) {
      EXPECT_EQ(map.error(), BlockError::io(EIO));
    } else {
      EXPECT_FALSE(map->partitions[0].is_apfs);  // a failed probe is not APFS
    }
  }

  // A failed container probe falls through; a failed MBR read is returned.
  Buffer mbr(8192);
  put_mbr_entry(mbr, 1, 0x83, 4, 8);
  put_magic(mbr, 32);
  const auto reader = std::make_shared<MemoryReader>(std::move(mbr));
  // Only the 4-byte read at 32, the bare-container probe, fails, and detection still reaches the
  // MBR.
  reader->fail_when([](std::uint64_t offset, std::uint64_t length) { return offset == 32 && length == 4; });
  const auto map = detect_partitions(reader);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->scheme, PartitionScheme::mbr);
  // Failing offset 0 as well breaks the MBR sector read, and that error is returned.
  reader->fail_when([](std::uint64_t offset, std::uint64_t) { return offset == 0 || offset == 32; });
  const auto failed = detect_partitions(reader);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), BlockError::io(EIO));
}

}  // namespace
}  // namespace vandrel::block
