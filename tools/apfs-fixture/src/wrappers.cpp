/*
 * Writes a finished container image to a file, either raw or wrapped in a partitioned disk or in a
 * disk-image format. write_wrapped dispatches on the Wrap value, and parse_wrap turns option text
 * into one. The GPT and MBR writers create or truncate the output. They first write the image at
 * the APFS partition offset, which also grows the file, and then write the partition structures at
 * their sector addresses. For GPT the layout is: protective MBR at LBA 0, primary header at 1,
 * entry table at 2, a 1 MiB spacer partition, APFS from sector 4096, then 2048 trailing sectors
 * ending in the backup table and header. UDIF and sparse bundles go through a temporary raw file
 * passed to the image writer library.
 */
#include "wrappers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <libdeflate.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "vandrel/host/os_error.h"
#include "vandrel/host/unique_fd.h"

#if defined(VANDREL_FIXTURE_HAVE_IMAGE_WRITER)
#include "vandrel/image_writer/image_writer.h"
#endif

namespace vandrel::fixture {
namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kPartitionAlign = 2048;  // sectors: 1 MiB
constexpr std::uint32_t kGptEntries = 128;
constexpr std::uint32_t kGptEntrySize = 128;
// 128 entries of 128 bytes fill 16384 / 512 = 32 sectors.
constexpr std::uint64_t kGptEntrySectors = kGptEntries * kGptEntrySize / kSector;

using Guid = std::array<std::uint8_t, 16>;

// "7C3457EF-0000-11AA-AA11-00306543ECAC" -> stored form (first three groups little-endian).
Guid guid_from_text(std::string_view text) {
  auto hex = [&](std::size_t at) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    return static_cast<std::uint8_t>(digit(text[at]) * 16 + digit(text[at + 1]));
  };
  // Text offsets of each stored byte's two hex digits. The first group's four bytes are read from
  // 6, 4, 2, 0 and the next two groups are each byte-swapped; the last eight bytes keep text
  // order. The dashes at 8, 13, 18 and 23 are skipped.
  const std::size_t order[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  Guid guid{};
  for (std::size_t i = 0; i < 16; ++i) guid[i] = hex(order[i]);
  return guid;
}

// libdeflate's CRC-32 with a starting value of 0 is the plain CRC-32 over the bytes.
std::uint32_t crc32(const void* data, std::size_t length) { return libdeflate_crc32(0, data, length); }

// Stores value little-endian in sizeof(T) bytes at offset at; the buffer must already be large
// enough.
template <typename T>
void put(std::vector<std::uint8_t>& buffer, std::size_t at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) buffer[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::expected<host::UniqueFd, std::string> create_output(const std::filesystem::path& out) {
  // An existing file at out is truncated.
  const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", out.string(), host::os_error_text(errno)));
  return host::UniqueFd(fd);
}

void mbr_entry(std::vector<std::uint8_t>& sector, int slot, std::uint8_t type, std::uint64_t first,
               std::uint64_t count) {
  // Partition entries are 16 bytes each, starting at byte 446 of the sector. The CHS fields get
  // fixed values, so readers must use the LBA fields.
  const std::size_t at = 446 + 16 * static_cast<std::size_t>(slot);
  sector[at] = 0;
  sector[at + 1] = 0xFE;
  sector[at + 2] = 0xFF;
  sector[at + 3] = 0xFF;
  sector[at + 4] = type;
  sector[at + 5] = 0xFE;
  sector[at + 6] = 0xFF;
  sector[at + 7] = 0xFF;
  // Start and count are clamped to 32 bits, so a protective entry on a disk of more than 2^32
  // sectors records 0xFFFFFFFF.
  put<std::uint32_t>(sector, at + 8, static_cast<std::uint32_t>(std::min<std::uint64_t>(first, 0xFFFFFFFF)));
  put<std::uint32_t>(sector, at + 12, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFF)));
  // The boot signature is written on every call, so any single call yields a complete sector.
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

std::vector<std::uint8_t> gpt_entry_table(std::uint64_t apfs_first, std::uint64_t apfs_sectors) {
  // Unused entries stay all zero.
  std::vector<std::uint8_t> table(kGptEntries * kGptEntrySize);
  auto entry = [&](std::size_t slot, std::string_view type, std::string_view unique, std::uint64_t first,
                   std::uint64_t last, std::u16string_view name) {
    const std::size_t at = slot * kGptEntrySize;
    const Guid type_guid = guid_from_text(type);
    const Guid unique_guid = guid_from_text(unique);
    std::copy(type_guid.begin(), type_guid.end(), table.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(unique_guid.begin(), unique_guid.end(), table.begin() + static_cast<std::ptrdiff_t>(at + 16));
    put<std::uint64_t>(table, at + 32, first);
    put<std::uint64_t>(table, at + 40, last);
    // The name is written as UTF-16 little-endian at offset 56, with no length check against the
    // 72-byte field.
    for (std::size_t i = 0; i < name.size(); ++i) put<std::uint16_t>(table, at + 56 + 2 * i, name[i]);
  };
  // A small data partition first, so readers must look past it.
  entry(0, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "6A1C3B52-0F1E-4D2A-9B7C-1D2E3F405162", kPartitionAlign,
        2 * kPartitionAlign - 1, u"Spacer");
  entry(1, "7C3457EF-0000-11AA-AA11-00306543ECAC", "3F2A9C4D-7B1E-4E55-8A60-9D1C2B3A4F50", apfs_first,
        apfs_first + apfs_sectors - 1, u"Fixture APFS");
  return table;
}

std::vector<std::uint8_t> gpt_header(std::uint64_t current, std::uint64_t backup, std::uint64_t last_usable,
                                     std::uint64_t entries_lba, std::uint32_t entries_crc) {
  // Zero-filled, so the CRC field at offset 16 is still 0 when the header CRC is computed at the
  // end.
  std::vector<std::uint8_t> header(kSector);
  const char signature[] = "EFI PART";
  std::copy(signature, signature + 8, header.begin());
  put<std::uint32_t>(header, 8, 0x00010000);
  // Header size 92 is also the span the header CRC covers.
  put<std::uint32_t>(header, 12, 92);
  put<std::uint64_t>(header, 24, current);
  put<std::uint64_t>(header, 32, backup);
  // The first usable LBA is 2 + 32 = 34, just past the primary header and table.
  put<std::uint64_t>(header, 40, 2 + kGptEntrySectors);
  put<std::uint64_t>(header, 48, last_usable);
  const Guid disk = guid_from_text("0B1F4C7E-5A3D-4F2B-8E91-C4D5E6F70819");
  std::copy(disk.begin(), disk.end(), header.begin() + 56);
  put<std::uint64_t>(header, 72, entries_lba);
  put<std::uint32_t>(header, 80, kGptEntries);
  put<std::uint32_t>(header, 84, kGptEntrySize);
  put<std::uint32_t>(header, 88, entries_crc);
  put<std::uint32_t>(header, 16, crc32(header.data(), 92));
  return header;
}

std::expected<void, std::string> write_gpt(const Image& image, const std::filesystem::path& out) {
  auto fd = create_output(out);
  if (!fd) return std::unexpected(fd.error());
  // Example: a 100 MiB image is 204800 sectors, so total = 4096 + 204800 + 2048 = 210944. The
  // backup header lands at 210943, the backup table at 210911, and last_usable at 210910, right
  // before that table.
  const std::uint64_t apfs_first = 2 * kPartitionAlign;
  const std::uint64_t apfs_sectors = image.size_bytes() / kSector;
  const std::uint64_t total = apfs_first + apfs_sectors + kPartitionAlign;
  // The image is written first; the later writes at the disk's end leave the gap after the
  // partition as file holes.
  if (auto ok = image.write_to(fd->get(), apfs_first * kSector); !ok) return ok;

  std::vector<std::uint8_t> protective_sector(kSector);
  mbr_entry(protective_sector, 0, 0xEE, 1, total - 1);
  // A const alias, so that its address has the same type as the other pointers and all pairs in
  // the list below deduce one type.
  const auto& protective = protective_sector;
  const auto table = gpt_entry_table(apfs_first, apfs_sectors);
  const std::uint32_t table_crc = crc32(table.data(), table.size());
  const std::uint64_t last_usable = total - 2 - kGptEntrySectors;
  const auto primary = gpt_header(1, total - 1, last_usable, 2, table_crc);
  // The backup header points back to LBA 1 and to the table copy placed just before itself; both
  // headers carry the same table CRC.
  const auto backup = gpt_header(total - 1, 1, last_usable, total - 1 - kGptEntrySectors, table_crc);
  for (const auto& [bytes, lba] : {std::pair{&protective, std::uint64_t{0}}, std::pair{&primary, std::uint64_t{1}},
                                   std::pair{&table, std::uint64_t{2}}, std::pair{&table, total - 1 - kGptEntrySectors},
                                   std::pair{&backup, total - 1}}) {
    if (auto ok = write_all_at(fd->get(), bytes->data(), bytes->size(), lba * kSector); !ok) return ok;
  }
  return {};
}

std::expected<void, std::string> write_mbr(const Image& image, const std::filesystem::path& out) {
  auto fd = create_output(out);
  if (!fd) return std::unexpected(fd.error());
  // APFS starts at sector 2048 (1 MiB). The bound below keeps start plus size within 32 bits, so
  // mbr_entry never clamps here.
  const std::uint64_t apfs_first = kPartitionAlign;
  const std::uint64_t apfs_sectors = image.size_bytes() / kSector;
  if (apfs_first + apfs_sectors > 0xFFFFFFFFULL) return std::unexpected(std::string("image too large for MBR"));
  if (auto ok = image.write_to(fd->get(), apfs_first * kSector); !ok) return ok;
  std::vector<std::uint8_t> sector(kSector);
  mbr_entry(sector, 0, 0xAF, apfs_first, apfs_sectors);
  return write_all_at(fd->get(), sector.data(), sector.size(), 0);
}

std::expected<void, std::string> write_raw(const Image& image, const std::filesystem::path& out) {
  auto fd = create_output(out);
  if (!fd) return std::unexpected(fd.error());
  return image.write_to(fd->get(), 0);
}

}  // namespace

// Wrap::none has no text form here.
std::expected<Wrap, std::string> parse_wrap(const std::string& text) {
  if (text == "gpt") return Wrap::gpt;
  if (text == "mbr") return Wrap::mbr;
  if (text == "udif") return Wrap::udif;
  if (text == "sparsebundle") return Wrap::sparsebundle;
  return std::unexpected(fmt::format("unknown wrap \"{}\" (gpt, mbr, udif, sparsebundle)", text));
}

std::expected<void, std::string> write_wrapped(const Image& image, Wrap wrap, const std::filesystem::path& out) {
  switch (wrap) {
    case Wrap::none:
      return write_raw(image, out);
    case Wrap::gpt:
      return write_gpt(image, out);
    case Wrap::mbr:
      return write_mbr(image, out);
    case Wrap::udif:
    case Wrap::sparsebundle: {
#if defined(VANDREL_FIXTURE_HAVE_IMAGE_WRITER)
      // The library reads a raw image file; write one beside the output first.
      const std::filesystem::path raw = out.string() + ".raw.tmp";
      std::expected<void, std::string> result = write_raw(image, raw);
      if (result) {
        // Small bands, so that even small images span several and skip some.
        result = wrap == Wrap::udif ? image_writer::write_udif(raw, out, image_writer::UdifOptions{})
                                    : image_writer::write_sparsebundle(raw, out, 1ULL << 20, true);
      }
      std::error_code ignored;
      std::filesystem::remove(raw, ignored);
      return result;
#else
      return std::unexpected(fmt::format("--wrap {} is not available: this build has no image writer library",
                                         wrap == Wrap::udif ? "udif" : "sparsebundle"));
#endif
    }
  }
  // Reached only for a value outside the enumerators.
  return std::unexpected(std::string("unknown wrap"));
}

}  // namespace vandrel::fixture
