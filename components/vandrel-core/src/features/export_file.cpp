// One file of an export: its content streamed from the volume into an
// exclusive temporary beside the target, holes kept as holes, then flushed
// and renamed into place.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "export_internal.h"
#include "vandrel/core/features/export.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/sha256.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

// Zero runs are looked for in blocks of this size, the usual allocation unit
// of host file systems: smaller runs would save nothing.
constexpr std::size_t kHoleBlock = 4096;

[[nodiscard]] bool all_zero(host::Bytes bytes) {
  return bytes.empty() ||
         (bytes[0] == std::byte{0} && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

// Where the content goes: the temporary file, and the digest when one is kept.
struct FileSink {
  host::AtomicFile& file;
  std::optional<host::Sha256Stream>& digest;
  const CancelFlag* cancel;
  host::Buffer zeros;  // fed to the digest for holes

  // A piece of content; runs of zero blocks in it become holes.
  [[nodiscard]] ApfsResult<void> put(host::Bytes piece) {
    if (digest) digest->update(piece);
    while (!piece.empty()) {
      const bool zero = all_zero(piece.first(std::min(piece.size(), kHoleBlock)));
      std::size_t run = 0;
      while (run < piece.size()) {
        const host::Bytes block = piece.subspan(run, std::min(piece.size() - run, kHoleBlock));
        if (all_zero(block) != zero) break;
        run += block.size();
      }
      const auto stored = zero ? file.skip(run) : file.write(piece.first(run));
      if (!stored) return std::unexpected(host_failure(stored.error()));
      piece = piece.subspan(run);
    }
    return {};
  }

  // `length` bytes of a hole, skipped at once (so a host that cannot hold the
  // size says so first); the digest still sees them, a piece at a time, so a
  // long hole can be cancelled while it is hashed.
  [[nodiscard]] ApfsResult<void> hole(std::uint64_t length) {
    const auto skipped = file.skip(length);
    if (!skipped) return std::unexpected(host_failure(skipped.error()));
    if (digest) {
      zeros.resize(static_cast<std::size_t>(kExportChunkSize));
      for (std::uint64_t left = length; left > 0;) {
        if (is_cancelled(cancel)) return std::unexpected(ApfsError::cancelled());
        const std::uint64_t take = std::min(left, kExportChunkSize);
        digest->update(host::Bytes(zeros).first(static_cast<std::size_t>(take)));
        left -= take;
      }
    }
    return {};
  }
};

[[nodiscard]] std::unexpected<ApfsError> wrong_length(const InodeRecord& inode, std::uint64_t got, std::uint64_t size) {
  return corrupt("content of inode {:#x} comes to {} bytes, not its size of {} bytes", inode.inode, got, size);
}

// A plain file, by its extents: runs without data are skipped as holes
// without reading, so a sparse file (or a damaged size) costs nothing.
[[nodiscard]] ApfsResult<void> copy_plain(const ApfsVolume& volume, const InodeRecord& inode, std::uint64_t size,
                                          FileSink& sink) {
  if (size == 0) return {};
  // The extents the reads use: with a data stream, those must account for
  // every byte it records as allocated, or a lost extent would export as a hole.
  std::vector<ExtentInfo> extents;
  if (inode.dstream) {
    extents = VANDREL_TRY(volume.data().read_stream_extents(inode.private_id, *inode.dstream));
  } else {
    extents = VANDREL_TRY(volume.tree().read_file_extents(inode.private_id));
  }
  std::erase_if(extents, [](const ExtentInfo& extent) { return extent.phys_block == 0 || extent.length_bytes == 0; });
  host::Buffer buffer;   // one for every chunk, sized at the first
  std::size_t next = 0;  // the first data extent that may lie at or after `at`
  std::uint64_t at = 0;
  while (at < size) {
    if (is_cancelled(sink.cancel)) return std::unexpected(ApfsError::cancelled());
    while (next < extents.size() &&
           host::saturating_add(extents[next].logical_offset, extents[next].length_bytes) <= at)
      ++next;
    const std::uint64_t data_start = next < extents.size() ? std::max(at, extents[next].logical_offset) : size;
    if (data_start > at) {
      const std::uint64_t hole_end = std::min(data_start, size);
      VANDREL_TRY_VOID(sink.hole(hole_end - at));
      at = hole_end;
      continue;
    }
    const std::uint64_t length = std::min(kExportChunkSize, size - at);
    if (buffer.empty()) {
      auto made = host::try_make_buffer(static_cast<std::size_t>(std::min(kExportChunkSize, size)));
      if (!made) return std::unexpected(ApfsError::io(ENOMEM));
      buffer = *std::move(made);
    }
    const host::MutableBytes bytes = host::MutableBytes(buffer).first(static_cast<std::size_t>(length));
    VANDREL_TRY_VOID(volume.data().read_extents_into(extents, at, bytes));
    VANDREL_TRY_VOID(sink.put(bytes));
    at += length;
  }
  return {};
}

// A compressed file, decoded a chunk at a time by the volume's stream.
[[nodiscard]] ApfsResult<void> copy_compressed(const ApfsVolume& volume, const InodeRecord& inode, std::uint64_t size,
                                               FileSink& sink) {
  std::uint64_t got = 0;
  std::optional<ApfsError> stopped;
  const auto streamed = volume.data().stream_inode(
      inode,
      [&](host::Bytes piece) {
        if (is_cancelled(sink.cancel)) {
          stopped = ApfsError::cancelled();
          return false;
        }
        if (piece.size() > size - got) {
          stopped = wrong_length(inode, host::saturating_add<std::uint64_t>(got, piece.size()), size).error();
          return false;
        }
        if (auto put = sink.put(piece); !put) {
          stopped = std::move(put).error();
          return false;
        }
        got += piece.size();
        return true;
      },
      kExportChunkSize);
  if (stopped) return std::unexpected(*std::move(stopped));
  if (!streamed) return std::unexpected(streamed.error());
  if (got != size) return wrong_length(inode, got, size);
  return {};
}

}  // namespace

ApfsError host_failure(const host::HostError& error) { return ApfsError::io(error.os_error, error.message); }

ApfsResult<ExportedFile> export_single_file(const ApfsVolume& volume, const InodeRecord& inode,
                                            const host::HostDir& host_folder, std::string_view name, bool verify,
                                            const CancelFlag* cancel, host::FolderSync folder_sync) {
  auto file = host_folder.create_atomic(name);
  if (!file) return std::unexpected(host_failure(file.error()));
  std::optional<host::Sha256Stream> digest;
  if (verify) {
    auto started = host::Sha256Stream::start();
    if (!started) return std::unexpected(ApfsError::io(ENOMEM, started.error()));
    digest.emplace(std::move(*started));
  }
  FileSink sink{.file = *file, .digest = digest, .cancel = cancel, .zeros = {}};
  const std::uint64_t size = VANDREL_TRY(volume.data().effective_file_size(inode));
  const bool compressed = (inode.bsd_flags & InodeRecord::kBsdCompressed) != 0;
  // On any error the AtomicFile removes its temporary as it goes out of scope.
  VANDREL_TRY_VOID(compressed ? copy_compressed(volume, inode, size, sink) : copy_plain(volume, inode, size, sink));
  const auto committed = file->commit(host::apply_umask(0666), host::Replace::kRegularFile, folder_sync);
  if (!committed) return std::unexpected(host_failure(committed.error()));
  ExportedFile exported{.bytes_written = size, .sha256 = std::nullopt};
  if (digest) exported.sha256 = digest->finish();
  return exported;
}

}  // namespace vandrel::core
