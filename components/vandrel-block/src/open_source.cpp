/*
 * Chooses the reader for a path and wraps it in a page cache. A directory laid out as a sparse
 * bundle is checked first, since FileBlockReader::open refuses folders. Any other path is opened
 * as a file or device. The file is read as a UDIF image when its last 512 bytes start with the
 * trailer magic, and as raw bytes otherwise.
 */
#include "vandrel/block/open_source.h"

#include <cstring>

#include "vandrel/block/file_reader.h"
#include "vandrel/block/page_cache.h"
#include "vandrel/block/sparsebundle.h"
#include "vandrel/block/udif.h"
#include "vandrel/host/try.h"

namespace vandrel::block {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kUdifTrailerSize = 512;

// Metadata queries follow links; a failing query counts as "no".
bool is_sparse_bundle(const fs::path& path) {
  // The error_code overloads return false on failure, so one code serves all three queries.
  std::error_code ec;
  return fs::is_directory(path, ec) && fs::is_regular_file(path / "Info.plist", ec) &&
         fs::is_directory(path / "bands", ec);
}

// Read through the file reader itself, uncached; a failed read means "no".
bool has_udif_trailer(const FileBlockReader& file) {
  if (file.size() < kUdifTrailerSize) return false;
  std::byte magic[4];
  // The magic sits at the start of the trailer, 512 bytes from the end.
  if (!file.read_exact_at(file.size() - kUdifTrailerSize, magic)) return false;
  return std::memcmp(magic, "koly", sizeof magic) == 0;
}

}  // namespace

BlockResult<SharedReader> open_source(const fs::path& path) {
  if (is_sparse_bundle(path)) {
    SharedReader bundle = VANDREL_TRY(SparsebundleReader::open(path));
    return CachedBlockReader::create(std::move(bundle));
  }
  std::shared_ptr<FileBlockReader> file = VANDREL_TRY(FileBlockReader::open(path));
  if (has_udif_trailer(*file)) {
    // The UDIF reader takes over the open file.
    SharedReader image = VANDREL_TRY(UdifDmgReader::open(std::move(file)));
    return CachedBlockReader::create(std::move(image));
  }
  return CachedBlockReader::create(std::move(file));
}

}  // namespace vandrel::block
