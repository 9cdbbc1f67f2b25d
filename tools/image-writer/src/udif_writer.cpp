// Writes a raw image as a UDIF image: chunk data from offset 0 (the data
// fork), then the XML property list, then the 512-byte "koly" trailer. All
// numbers in the trailer and the chunk tables are big-endian.
#include <libdeflate.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <vector>

#include "vandrel/block/base64.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/try.h"
#include "vandrel/image_writer/image_writer.h"
#include "writer_io.h"

namespace vandrel::image_writer {
namespace {

using Result = std::expected<void, std::string>;

// Disk positions in chunks and tables count 512-byte sectors.
constexpr std::uint64_t kSector = 512;
constexpr std::uint32_t kMaxChunkSectors = 131072;  // 64 MiB, what readers accept per chunk
// Tables are split like a real image's per-partition tables, so readers meet
// several tables with their own first sector and data offset.
constexpr std::size_t kChunksPerTable = 256;
constexpr int kZlibLevel = 6;

// The values stored in each table entry's type field; the writer uses only these four.
enum ChunkKind : std::uint32_t {
  kZeroFill = 0x00000000,
  kStored = 0x00000001,
  kZlib = 0x80000005,
  kEndOfTable = 0xffffffff,
};

// One table entry before it is made relative. sector and sectors are disk sectors; in_offset and
// in_len are byte positions in the output file, and in_len stays 0 for zero-fill chunks.
struct Chunk {
  std::uint32_t kind;
  std::uint64_t sector;  // in the disk
  std::uint64_t sectors;
  std::uint64_t in_offset;  // in the file
  std::uint64_t in_len;
};

// Lets unique_ptr free the compressor on every return path, including early error returns.
struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// One "mish" block: a 204-byte header and 40-byte entries ending with an
// end-of-table entry. Entry sectors are relative to the table's first sector
// and input offsets to its data offset (the first chunk's input offset).
std::vector<std::byte> encode_mish(std::span<const Chunk> chunks, std::uint32_t chunk_sectors) {
  // Requires at least one chunk, because front and back are read. The extra entry is the
  // terminator: 256 chunks need 257 entries, so 204 + 40 * 257 = 10484 bytes.
  const std::size_t entries = chunks.size() + 1;
  std::vector<std::byte> table(204 + 40 * entries);
  const std::uint64_t first_sector = chunks.front().sector;
  const std::uint64_t data_offset = chunks.front().in_offset;
  const Chunk& last = chunks.back();
  std::memcpy(table.data(), "mish", 4);
  host::store_be<std::uint32_t>(table, 0x04, 1);  // version
  host::store_be<std::uint64_t>(table, 0x08, first_sector);
  // Sectors covered by this table: with 2048-sector chunks, the second table starts at sector
  // 524288 and covers 256 * 2048 = 524288 sectors.
  host::store_be<std::uint64_t>(table, 0x10, last.sector + last.sectors - first_sector);
  host::store_be<std::uint64_t>(table, 0x18, data_offset);
  host::store_be<std::uint32_t>(table, 0x20, chunk_sectors);  // buffer sectors a reader needs
  host::store_be<std::uint32_t>(table, 0xc8, static_cast<std::uint32_t>(entries));
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = 204 + 40 * i;
    // The terminator starts right after the last chunk on disk and in the file, with zero length,
    // so its relative sector and offset continue where the run ends.
    const Chunk chunk = i < chunks.size()
                            ? chunks[i]
                            : Chunk{kEndOfTable, last.sector + last.sectors, 0, last.in_offset + last.in_len, 0};
    host::store_be<std::uint32_t>(table, at, chunk.kind);
    host::store_be<std::uint64_t>(table, at + 0x08, chunk.sector - first_sector);
    host::store_be<std::uint64_t>(table, at + 0x10, chunk.sectors);
    // A zero-fill chunk's in_offset is the output position at the moment it was recorded, so
    // relative offsets never go backwards.
    host::store_be<std::uint64_t>(table, at + 0x18, chunk.in_offset - data_offset);
    host::store_be<std::uint64_t>(table, at + 0x20, chunk.in_len);
  }
  return table;
}

// Chunks are cut into tables of up to 256, each encoded as a base64 "mish" block with an ID
// counting from 0: 600 chunks give tables of 256, 256 and 88 with IDs 0 to 2.
std::string encode_plist(const std::vector<Chunk>& chunks, std::uint32_t chunk_sectors) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n\t<key>resource-fork</key>\n\t<dict>\n\t\t<key>blkx</key>\n\t\t<array>\n";
  for (std::size_t start = 0, id = 0; start < chunks.size(); start += kChunksPerTable, ++id) {
    const std::size_t count = std::min(kChunksPerTable, chunks.size() - start);
    const std::string base64 =
        block::encode_base64(encode_mish(std::span(chunks).subspan(start, count), chunk_sectors));
    xml += fmt::format(
        "\t\t\t<dict>\n\t\t\t\t<key>Attributes</key>\n\t\t\t\t<string>0x0050</string>\n"
        "\t\t\t\t<key>CFName</key>\n\t\t\t\t<string>disk image (table {0})</string>\n"
        "\t\t\t\t<key>Data</key>\n\t\t\t\t<data>\n",
        id);
    // The base64 text is wrapped at 68 characters a line.
    for (std::size_t at = 0; at < base64.size(); at += 68) xml += "\t\t\t\t" + base64.substr(at, 68) + "\n";
    xml += fmt::format(
        "\t\t\t\t</data>\n\t\t\t\t<key>ID</key>\n\t\t\t\t<string>{0}</string>\n"
        "\t\t\t\t<key>Name</key>\n\t\t\t\t<string>disk image (table {0})</string>\n\t\t\t</dict>\n",
        id);
  }
  xml += "\t\t</array>\n\t</dict>\n</dict>\n</plist>\n";
  return xml;
}

// Every field not set below stays zero; the data fork starts at byte 0, and the XML is placed by
// the offset and length passed in.
std::vector<std::byte> encode_trailer(std::uint64_t data_fork_length, std::uint64_t xml_offset,
                                      std::uint64_t xml_length, std::uint64_t sectors) {
  std::vector<std::byte> trailer(512);
  std::memcpy(trailer.data(), "koly", 4);
  host::store_be<std::uint32_t>(trailer, 0x04, 4);    // version
  host::store_be<std::uint32_t>(trailer, 0x08, 512);  // header size
  host::store_be<std::uint32_t>(trailer, 0x0c, 1);    // flags: flattened
  host::store_be<std::uint64_t>(trailer, 0x18, 0);    // data fork offset
  host::store_be<std::uint64_t>(trailer, 0x20, data_fork_length);
  host::store_be<std::uint32_t>(trailer, 0x38, 1);  // segment number
  host::store_be<std::uint32_t>(trailer, 0x3c, 1);  // segment count
  host::store_be<std::uint64_t>(trailer, 0xd8, xml_offset);
  host::store_be<std::uint64_t>(trailer, 0xe0, xml_length);
  host::store_be<std::uint32_t>(trailer, 0x1e8, 1);  // image variant
  host::store_be<std::uint64_t>(trailer, 0x1ec, sectors);
  return trailer;
}

}  // namespace

std::expected<void, std::string> write_udif(const std::filesystem::path& raw, const std::filesystem::path& out,
                                            const UdifOptions& options) {
  // Checked before the output is created, so a bad value leaves no file behind.
  if (options.chunk_sectors == 0 || options.chunk_sectors > kMaxChunkSectors)
    return std::unexpected(fmt::format("chunk sectors {} is not 1 to {}", options.chunk_sectors, kMaxChunkSectors));
  RawInput input = VANDREL_TRY(RawInput::open(raw));
  OutputFile output = VANDREL_TRY(OutputFile::create(out));
  const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(kZlibLevel));
  if (!compressor) return std::unexpected(std::string("cannot allocate a zlib compressor"));

  // Rounds up to whole sectors: a 1000-byte image gives 2 sectors, and the last 24 bytes of the
  // second are padded with zeros.
  const std::uint64_t sectors = (input.size() + kSector - 1) / kSector;
  const std::size_t chunk_bytes = std::size_t{options.chunk_sectors} * kSector;
  std::vector<std::byte> plain(chunk_bytes);
  // Sized to the compression bound for a full chunk, so every chunk's compressed form fits.
  std::vector<std::byte> packed(libdeflate_zlib_compress_bound(compressor.get(), chunk_bytes));
  std::vector<Chunk> chunks;
  std::size_t data_chunks = 0;  // chunks that hold data, for mixed mode's alternation
  for (std::uint64_t sector = 0; sector < sectors; sector += options.chunk_sectors) {
    // Only the last chunk can be shorter: with 5000 sectors and 2048-sector chunks, the counts are
    // 2048, 2048 and 904.
    const std::uint64_t count = std::min<std::uint64_t>(options.chunk_sectors, sectors - sector);
    const std::span<std::byte> piece(plain.data(), count * kSector);
    const std::size_t got = VANDREL_TRY(input.read(piece));
    // Zeroes what the read did not fill, which happens only at the end of the image.
    std::fill(piece.begin() + static_cast<std::ptrdiff_t>(got), piece.end(), std::byte{0});  // pad the last sector

    // The chunk's offset is taken before its bytes are written.
    Chunk chunk{kStored, sector, count, output.position(), 0};
    // In mixed mode, a zero chunk is recorded with no bytes written. The short-circuit means it
    // never increments data_chunks, so data chunks alternate stored, zlib, stored, no matter how
    // many zero chunks lie between them.
    if (options.mode == UdifOptions::Mode::mixed && all_zero(piece)) {
      chunk.kind = kZeroFill;
    } else if (options.mode == UdifOptions::Mode::zlib ||
               (options.mode == UdifOptions::Mode::mixed && data_chunks++ % 2 == 1)) {
      const std::size_t size =
          libdeflate_zlib_compress(compressor.get(), piece.data(), piece.size(), packed.data(), packed.size());
      // libdeflate reports failure as a size of 0.
      if (size == 0) return std::unexpected(std::string("zlib compression failed"));
      chunk.kind = kZlib;
      chunk.in_len = size;
      VANDREL_TRY_VOID(output.write(std::span(packed.data(), size)));
    } else {
      chunk.in_len = piece.size();
      VANDREL_TRY_VOID(output.write(piece));
    }
    chunks.push_back(chunk);
  }

  // Everything written so far is chunk data; this is also the offset where the XML starts.
  const std::uint64_t data_fork_length = output.position();
  std::string xml = chunks.empty() ? std::string() : encode_plist(chunks, options.chunk_sectors);
  // An empty image has no chunks, and encode_mish needs at least one, so a single zero-length
  // zero-fill chunk stands in to give one table.
  if (chunks.empty()) xml = encode_plist({Chunk{kZeroFill, 0, 0, 0, 0}}, options.chunk_sectors);
  VANDREL_TRY_VOID(output.write(host::as_bytes(xml)));
  // The trailer goes last, so it takes the final 512 bytes of the file.
  VANDREL_TRY_VOID(output.write(encode_trailer(data_fork_length, data_fork_length, xml.size(), sectors)));
  return output.close();
}

}  // namespace vandrel::image_writer
