// The layout of a UDIF image: the "koly" trailer, the XML property list it
// points at, and the "mish" chunk tables inside that list. All numbers are
// big-endian.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "udif_internal.h"
#include "vandrel/block/base64.h"
#include "vandrel/block/plist.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"

namespace vandrel::block::udif_internal {
namespace {

using host::Bytes;

// The trailer fills the last 512 bytes of the image; the offsets below are inside it.
constexpr std::uint64_t kTrailerSize = 512;
constexpr std::size_t kTrailerDataForkOffset = 0x18;
constexpr std::size_t kTrailerXmlOffset = 0xd8;
constexpr std::size_t kTrailerXmlLength = 0xe0;
constexpr std::size_t kTrailerSectorCount = 0x1ec;

// A table is a 204-byte header followed by 40-byte entries; these offsets are inside the header.
constexpr std::size_t kTableHeaderSize = 204;
constexpr std::size_t kTableFirstSector = 0x08;
constexpr std::size_t kTableDataOffset = 0x18;
constexpr std::size_t kTableEntryCount = 0xc8;
constexpr std::size_t kEntrySize = 40;

// Chunk positions and the disk size are counted in 512-byte sectors and turned into bytes with
// this.
constexpr std::uint64_t kSectorSize = 512;
// Sector numbers and counts from here on would not fit 64 bits as bytes.
constexpr std::uint64_t kSectorLimit = std::uint64_t{1} << 55;

BlockError invalid(std::string text) { return BlockError::invalid_format(std::move(text)); }

// The bytes of one "Data" value: data as it is, or a string trimmed at both
// ends and decoded as strict Base64. Anything else contributes no table.
std::optional<std::vector<std::byte>> table_bytes(const PlistValue& value) {
  // A data value is used as it is, with no decoding.
  if (const auto* data = value.as_data()) return *data;
  const std::string* text = value.as_string();
  if (text == nullptr) return std::nullopt;
  // Only the ends are trimmed; if decoding fails, the caller skips this entry instead of failing
  // the image.
  auto decoded = decode_base64(host::trim_white_space(*text));
  if (!decoded) return std::nullopt;
  return *std::move(decoded);
}

// Appends the chunks of one table. `base` is the data fork offset plus the
// table's data offset, or nothing when that sum overflowed.
BlockResult<void> append_table(Bytes table, std::uint64_t data_fork_offset, std::vector<MishChunk>& chunks) {
  // A table that is too short or lacks the "mish" tag adds nothing and is not an error.
  if (table.size() < kTableHeaderSize || std::memcmp(table.data(), "mish", 4) != 0) return {};
  const std::uint64_t first_sector = host::load_be<std::uint64_t>(table, kTableFirstSector);
  // An overflowing base only matters if an entry is actually read; that case fails below.
  const auto base = host::checked_add(data_fork_offset, host::load_be<std::uint64_t>(table, kTableDataOffset));
  const std::uint64_t declared = host::load_be<std::uint32_t>(table, kTableEntryCount);
  // The declared count is capped by the bytes present: a 304-byte table declaring 5 entries gives
  // (304 - 204) / 40 = 2.
  const std::uint64_t entries = std::min<std::uint64_t>(declared, (table.size() - kTableHeaderSize) / kEntrySize);

  for (std::uint64_t i = 0; i < entries; ++i) {
    // chunks gathers entries from every table, so the cap counts all tables together.
    if (chunks.size() >= UdifDmgReader::kMaxChunks)
      return std::unexpected(invalid("UDIF chunk table exceeds safety cap"));
    const Bytes entry = table.subspan(kTableHeaderSize + i * kEntrySize, kEntrySize);
    const std::uint32_t kind = host::load_be<std::uint32_t>(entry, 0x00);
    const std::uint64_t sector = host::load_be<std::uint64_t>(entry, 0x08);
    const std::uint64_t sector_count = host::load_be<std::uint64_t>(entry, 0x10);
    const std::uint64_t input = host::load_be<std::uint64_t>(entry, 0x18);
    const std::uint64_t input_length = host::load_be<std::uint64_t>(entry, 0x20);
    // These entries are skipped rather than ending the loop, so entries after an end-of-table
    // entry still count.
    if (kind == std::to_underlying(UdifChunkKind::end_of_table) || kind == std::to_underlying(UdifChunkKind::comment) ||
        sector_count == 0)
      continue;

    // The entry's sector is relative to the table's first sector.
    const auto disk_sector = host::checked_add(first_sector, sector);
    if (!disk_sector || *disk_sector >= kSectorLimit)
      return std::unexpected(invalid("UDIF chunk sector offset overflow"));
    // Written so the test itself cannot wrap; it keeps the chunk's end below 2^55 sectors, so
    // multiplying by 512 stays below 2^64.
    if (sector_count >= kSectorLimit || sector_count >= kSectorLimit - *disk_sector)
      return std::unexpected(invalid("UDIF chunk length overflow"));
    const auto in_offset = base ? host::checked_add(*base, input) : std::nullopt;
    if (!in_offset) return std::unexpected(invalid("UDIF input offset overflow"));
    // in_len is not checked here; reads of the chunk's input check it against the image.
    chunks.push_back(MishChunk{.out_offset = *disk_sector * kSectorSize,
                               .out_len = sector_count * kSectorSize,
                               .in_offset = *in_offset,
                               .in_len = input_length,
                               .chunk_type = kind});
  }
  return {};
}

// Each step, resource-fork as a dict and then blkx as an array, must be present and of that type;
// every failure gives the same message.
BlockResult<const PlistArray*> find_blkx(const PlistValue& root) {
  const auto missing = [] { return std::unexpected(invalid("UDIF plist missing resource-fork/blkx")); };
  const PlistDict* dict = root.as_dict();
  if (dict == nullptr) return missing();
  const PlistValue* fork = dict->find("resource-fork");
  if (fork == nullptr || fork->as_dict() == nullptr) return missing();
  const PlistValue* blkx = fork->as_dict()->find("blkx");
  if (blkx == nullptr || blkx->as_array() == nullptr) return missing();
  return blkx->as_array();
}

}  // namespace

BlockResult<UdifLayout> read_udif_layout(const BlockReader& image) {
  const std::uint64_t file_size = image.size();
  if (file_size < kTrailerSize) return std::unexpected(invalid("UDIF DMG smaller than 512 bytes"));
  // The trailer is the last 512 bytes of the image.
  const std::vector<std::byte> trailer = VANDREL_TRY(image.read_vec(file_size - kTrailerSize, kTrailerSize));
  if (std::memcmp(trailer.data(), "koly", 4) != 0) return std::unexpected(invalid("Missing UDIF 'koly' trailer"));

  const std::uint64_t data_fork_offset = host::load_be<std::uint64_t>(trailer, kTrailerDataForkOffset);
  const std::uint64_t xml_offset = host::load_be<std::uint64_t>(trailer, kTrailerXmlOffset);
  const std::uint64_t xml_length = host::load_be<std::uint64_t>(trailer, kTrailerXmlLength);
  const std::uint64_t sector_count = host::load_be<std::uint64_t>(trailer, kTrailerSectorCount);
  // The overflow check comes first so the bounds test below compares a real end.
  const auto xml_end = host::checked_add(xml_offset, xml_length);
  if (!xml_end) return std::unexpected(invalid("UDIF XML offset overflow"));
  // The plist must be non-empty, within the size cap and end inside the file.
  if (xml_length == 0 || xml_length > UdifDmgReader::kMaxPlistLength || *xml_end > file_size)
    return std::unexpected(invalid("Invalid UDIF XML plist bounds"));

  const std::vector<std::byte> xml = VANDREL_TRY(image.read_vec(xml_offset, xml_length));
  // The plist is parsed as XML only.
  const auto root = parse_xml_plist(xml);
  if (!root) return std::unexpected(invalid(fmt::format("UDIF plist parse failed: {}", root.error())));
  const PlistArray* blkx = VANDREL_TRY(find_blkx(*root));

  UdifLayout layout;
  // blkx elements that are not dicts, have no Data, or whose Data gives no bytes are skipped.
  for (const PlistValue& element : *blkx) {
    const PlistDict* dict = element.as_dict();
    const PlistValue* data = dict != nullptr ? dict->find("Data") : nullptr;
    if (data == nullptr) continue;
    const auto table = table_bytes(*data);
    if (!table) continue;
    VANDREL_TRY_VOID(append_table(*table, data_fork_offset, layout.chunks));
  }
  // stable_sort keeps table order among equal offsets, though the overlap check below refuses
  // those anyway.
  std::stable_sort(layout.chunks.begin(), layout.chunks.end(),
                   [](const MishChunk& a, const MishChunk& b) { return a.out_offset < b.out_offset; });

  // Two chunks claiming the same disk bytes make the content depend on which
  // one a read happens to find first: refuse the image instead.
  for (std::size_t i = 1; i < layout.chunks.size(); ++i) {
    const MishChunk& previous = layout.chunks[i - 1];
    // With the previous chunk at 0 of length 4096, a next chunk starting at 2048 is refused.
    const std::uint64_t previous_end = host::saturating_add(previous.out_offset, previous.out_len);
    if (layout.chunks[i].out_offset < previous_end)
      return std::unexpected(
          invalid(fmt::format("UDIF chunk at disk offset {} overlaps the chunk before it, which ends at {}",
                              layout.chunks[i].out_offset, previous_end)));
  }

  // The sector count gets the same limit as chunk ends, so the multiply below fits 64 bits.
  if (sector_count >= kSectorLimit)
    return std::unexpected(invalid(fmt::format("UDIF sector count {} is larger than a disk can be", sector_count)));
  // Every chunk ends below kSectorLimit sectors, so these sums cannot wrap.
  layout.size = sector_count * kSectorSize;
  // The disk is as large as the trailer says or as the furthest chunk end, whichever is bigger: 8
  // sectors (4096 bytes) with a chunk ending at 8192 gives 8192.
  for (const MishChunk& chunk : layout.chunks) layout.size = std::max(layout.size, chunk.out_offset + chunk.out_len);
  return layout;
}

}  // namespace vandrel::block::udif_internal
