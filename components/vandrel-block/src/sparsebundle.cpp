/*
 * Reads the disk of an Apple sparse bundle: a folder holding Info.plist and a bands folder whose
 * files each hold band-size bytes of the disk. open checks that both entries exist, reads
 * band-size and size from Info.plist and builds the reader. read_exact_at splits a read at band
 * boundaries and gets each band through band(), which keeps opened files and holes in bands_.
 * Bytes that no band file holds read as zeros. Info.plist and the band files are opened through
 * open_regular, which refuses symbolic links and anything but regular files.
 */
#include "vandrel/block/sparsebundle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "vandrel/block/plist.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/os_error.h"
#include "vandrel/host/try.h"

namespace vandrel::block {
namespace {

namespace fs = std::filesystem;

BlockError invalid(std::string text) { return BlockError::invalid_format(std::move(text)); }

// What opening a file of the bundle found.
struct OpenedFile {
  std::shared_ptr<FileBlockReader> reader;  // set when it is a regular file
  int error = 0;                            // errno of a failed open
  bool not_regular = false;                 // opened, but a folder, device, FIFO or socket
};

// Opens `path` itself, never what a symbolic link there points at (ELOOP),
// without blocking on a FIFO, and checks the open descriptor, so what is read
// is what was checked.
OpenedFile open_regular(const fs::path& path) {
  // Retries only when a signal interrupted the open.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  // errno is read straight away, before another call can change it.
  if (fd < 0) return OpenedFile{.reader = nullptr, .error = errno, .not_regular = false};
  // From here the descriptor is closed on every early return.
  host::UniqueFd owned(fd);
  struct stat info{};
  if (::fstat(fd, &info) != 0) return OpenedFile{.reader = nullptr, .error = errno, .not_regular = false};
  // error stays 0 here, so callers check error first and not_regular only after it.
  if (!S_ISREG(info.st_mode)) return OpenedFile{.reader = nullptr, .error = 0, .not_regular = true};
  // The reader's size is the st_size seen at open time.
  return OpenedFile{
      .reader = FileBlockReader::from_regular_file(std::move(owned), static_cast<std::uint64_t>(info.st_size)),
      .error = 0,
      .not_regular = false};
}

// The error_code overload returns false for a missing or unreadable path instead of throwing.
bool metadata_says_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool metadata_says_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

BlockResult<PlistValue> read_info_plist(const fs::path& path) {
  const auto failed = [](std::string why) {
    return std::unexpected(invalid(fmt::format("Sparsebundle Info.plist parse failed: {}", why)));
  };
  // Opening checks the entry itself, so an Info.plist that is a symbolic link is refused here with
  // ELOOP.
  const OpenedFile file = open_regular(path);
  if (file.error == ELOOP) return failed("Info.plist is a symbolic link");
  if (file.error != 0) return failed(host::os_error_text(file.error));
  if (file.not_regular) return failed("Info.plist is not a regular file");
  // The size is checked before the whole file is read into memory.
  if (file.reader->size() > SparsebundleReader::kMaxInfoPlistSize)
    return failed(fmt::format("Info.plist is {} bytes, more than the {} allowed", file.reader->size(),
                              SparsebundleReader::kMaxInfoPlistSize));
  auto bytes = file.reader->read_vec(0, file.reader->size());
  if (!bytes) return failed(bytes.error().message());
  auto root = parse_plist(*bytes);
  if (!root) return failed(root.error());
  return *std::move(root);
}

}  // namespace

BlockResult<std::shared_ptr<SparsebundleReader>> SparsebundleReader::open(const fs::path& bundle) {
  const fs::path info_path = bundle / "Info.plist";
  const fs::path bands_dir = bundle / "bands";
  // A quick shape test only: Info.plist gets its full checks in read_info_plist, and band files
  // when each is opened.
  if (!metadata_says_regular(info_path) || !metadata_says_folder(bands_dir))
    return std::unexpected(invalid("Not a valid Apple .sparsebundle (missing Info.plist or bands/)"));

  // Any failure to read or parse Info.plist ends open with that error.
  const PlistValue root = VANDREL_TRY(read_info_plist(info_path));
  const PlistDict* info = root.as_dict();
  if (info == nullptr) return std::unexpected(invalid("Sparsebundle Info.plist root is not a dictionary"));
  // A key that is missing, or whose value as_uint does not give, counts as missing.
  const auto unsigned_value = [info](std::string_view key) -> std::optional<std::uint64_t> {
    const PlistValue* value = info->find(key);
    return value != nullptr ? value->as_uint() : std::nullopt;
  };
  const auto band_size = unsigned_value("band-size");
  if (!band_size) return std::unexpected(invalid("Sparsebundle Info.plist missing band-size"));
  const auto size = unsigned_value("size");
  if (!size) return std::unexpected(invalid("Sparsebundle Info.plist missing size"));
  // A zero size and a band-size outside [kMinBandSize, kMaxBandSize] are refused before the reader
  // exists.
  if (*size == 0 || *band_size < kMinBandSize || *band_size > kMaxBandSize)
    return std::unexpected(invalid("Sparsebundle band-size or total size outside safe bounds"));
  return std::shared_ptr<SparsebundleReader>(new SparsebundleReader(bands_dir, *band_size, *size));
}

BlockResult<void> SparsebundleReader::read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const {
  const std::uint64_t n = buffer.size();
  // The whole read must lie inside the disk size from Info.plist.
  if (!host::range_fits(offset, n, size_)) return std::unexpected(BlockError::out_of_bounds(offset, n, size_));
  std::uint64_t done = 0;
  while (done < n) {
    const std::uint64_t position = offset + done;
    // With band_size_ 8388608, offset 8388600 and n 100: index 0, within 8388600, count 8; the
    // next pass has index 1, within 0, count 92.
    const std::uint64_t index = position / band_size_;
    const std::uint64_t within = position % band_size_;
    const std::uint64_t count = std::min(n - done, band_size_ - within);
    const std::span<std::byte> piece = buffer.subspan(done, count);
    const Band file = VANDREL_TRY(band(index));
    // A missing band or a file shorter than the band has fewer bytes to give; saturating_sub gives
    // 0 when within lies past the file's end.
    const std::uint64_t available = file ? host::saturating_sub(file->size(), within) : 0;
    const std::uint64_t from_file = std::min(count, available);
    if (from_file > 0) VANDREL_TRY_VOID(file->read_exact_at(within, piece.first(from_file)));
    // The rest of the piece reads as zeros: a 1000-byte file read at within 900 for 200 bytes
    // gives 100 file bytes and 100 zeros.
    std::fill(piece.begin() + static_cast<std::ptrdiff_t>(from_file), piece.end(), std::byte{0});
    done += count;
  }
  return {};
}

BlockResult<SparsebundleReader::Band> SparsebundleReader::band(std::uint64_t index) const {
  // A kept hole is returned too, so a missing band is not looked up again on later reads.
  if (auto kept = bands_.find(index)) return *std::move(kept);
  // A failed open returns before insert, so errors are not kept.
  Band opened = VANDREL_TRY(open_band(index));
  bands_.insert(index, opened);
  return opened;
}

// A band file, nullptr for a hole (no entry of that name), or an error that is
// not recorded, so the next read tries again.
BlockResult<SparsebundleReader::Band> SparsebundleReader::open_band(std::uint64_t index) const {
  // Band files are named by their index in lowercase hex with no padding: band 26 is "1a".
  const fs::path path = bands_dir_ / fmt::format("{:x}", index);
  OpenedFile file = open_regular(path);
  if (file.reader) return Band(std::move(file.reader));
  // No entry of that name is a hole, which reads as zeros.
  if (file.error == ENOENT) return Band();
  if (file.error == ELOOP)
    return std::unexpected(invalid(fmt::format("Sparsebundle band '{}' is a symbolic link", path.string())));
  if (file.not_regular)
    return std::unexpected(invalid(fmt::format("Sparsebundle band '{}' is not a regular file", path.string())));
  // Permission errors carry the file reader's hint text.
  if (file.error == EACCES || file.error == EPERM)
    return std::unexpected(BlockError::permission_denied(path.string(), std::string(FileBlockReader::kPermissionHint)));
  return std::unexpected(BlockError::io(file.error));
}

// The indexes of the bands kept so far, holes included.
std::vector<std::uint64_t> SparsebundleReader::cached_bands() const { return bands_.keys(); }

}  // namespace vandrel::block
