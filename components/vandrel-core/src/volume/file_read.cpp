// File data through a volume view: plain files from their extents (holes as
// zeros, encrypted extents decrypted), compressed files through their decmpfs
// attribute and resource fork, both read by range.
#include "vandrel/core/volume/file_data.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "vandrel/core/codec/decmpfs.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

bool has_compressed_flag(const InodeRecord& inode) { return (inode.bsd_flags & InodeRecord::kBsdCompressed) != 0; }

const XattrRecord* find_xattr(const std::vector<XattrRecord>& xattrs, std::string_view name) {
  const auto found = std::find_if(xattrs.begin(), xattrs.end(), [&](const XattrRecord& x) { return x.name == name; });
  return found == xattrs.end() ? nullptr : &*found;
}

// The decmpfs value. Kept in a stream, its header is read first: the fork
// kinds need nothing more, and for the others the whole value is read only
// once the header is known to be sound (and within the range-read cap).
enum class DecmpfsPart { header, whole };

[[nodiscard]] ApfsResult<host::Buffer> read_decmpfs_value(const FileData& data, const XattrRecord& xattr,
                                                          DecmpfsPart part) {
  if (const auto* embedded = std::get_if<host::Buffer>(&xattr.data)) return *embedded;
  const auto& stream = std::get<XattrStream>(xattr.data);
  VANDREL_TRY_VOID(FileData::check_stream_within_allocation(xattr.name, stream.dstream));
  const std::vector<ExtentInfo> extents = VANDREL_TRY(data.read_stream_extents(stream.oid, stream.dstream));
  host::Buffer head = VANDREL_TRY(data.read_extents_range(extents, 0, kDecmpfsHeaderSize, stream.dstream.size));
  const auto header = find_decmpfs_header(head);
  if (!header || part == DecmpfsPart::header || decmpfs_uses_resource_fork(header->compression_type)) return head;
  return data.read_extents_range(extents, 0, stream.dstream.size, stream.dstream.size);
}

// A compressed file's attributes, gathered once per read. The fork is read by
// range through `fork_reader`, which points into this object: keep it in place.
struct CompressedFile {
  host::Buffer decmpfs;
  DecmpfsHeader header;
  bool has_fork = false;
  host::Buffer fork_bytes;               // an embedded fork
  std::vector<ExtentInfo> fork_extents;  // a fork kept in a stream
  std::uint64_t fork_size = 0;
  bool fork_in_stream = false;
  ResourceForkReader fork_reader;

  [[nodiscard]] const ResourceForkReader* fork() const { return has_fork ? &fork_reader : nullptr; }
};

// The extents of an uncompressed file's data stream. An inode without one
// has no allocated bytes to account for.
[[nodiscard]] ApfsResult<std::vector<ExtentInfo>> inode_extents(const FileData& data, const InodeRecord& inode) {
  if (!inode.dstream) return data.tree().read_file_extents(inode.private_id);
  return data.read_stream_extents(inode.private_id, *inode.dstream);
}

// Nothing when the inode is not compressed. A compressed inode without its
// decmpfs attribute is an error: its data stream, if any, holds no plain
// content, and reading it as one would give zeros or other bytes.
[[nodiscard]] ApfsResult<std::unique_ptr<CompressedFile>> open_compressed(const FileData& data,
                                                                          const InodeRecord& inode) {
  if (!has_compressed_flag(inode)) return nullptr;
  const std::vector<XattrRecord> xattrs = VANDREL_TRY(data.tree().read_xattr_records(inode.inode));
  const XattrRecord* decmpfs = find_xattr(xattrs, kDecmpfsXattrName);
  VANDREL_TRY_VOID(FileData::check_compression_attribute(inode, decmpfs != nullptr));
  auto file = std::make_unique<CompressedFile>();
  file->decmpfs = VANDREL_TRY(read_decmpfs_value(data, *decmpfs, DecmpfsPart::whole));
  const auto header = find_decmpfs_header(file->decmpfs);
  if (header) file->header = *header;
  if (const XattrRecord* fork = find_xattr(xattrs, kResourceForkXattrName)) {
    file->has_fork = true;
    if (const auto* embedded = std::get_if<host::Buffer>(&fork->data)) {
      file->fork_bytes = *embedded;
      file->fork_reader = resource_fork_in_memory(file->fork_bytes);
    } else {
      const auto& stream = std::get<XattrStream>(fork->data);
      VANDREL_TRY_VOID(FileData::check_stream_within_allocation(fork->name, stream.dstream));
      file->fork_extents = VANDREL_TRY(data.read_stream_extents(stream.oid, stream.dstream));
      file->fork_size = stream.dstream.size;
      const CompressedFile* self = file.get();
      file->fork_reader = ResourceForkReader{
          .size = stream.dstream.size,
          .read_exact_at = [&data, self](std::uint64_t offset, host::MutableBytes out) -> ApfsResult<void> {
            const host::Buffer bytes =
                VANDREL_TRY(data.read_extents_range(self->fork_extents, offset, out.size(), self->fork_size));
            if (bytes.size() != out.size())
              return corrupt("ResourceFork read at {} of {} bytes passes its end ({} bytes)", offset, out.size(),
                             self->fork_size);
            if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size());
            return {};
          }};
    }
  }
  return file;
}

}  // namespace

ApfsResult<void> FileData::check_compression_attribute(const InodeRecord& inode, bool present) {
  if (has_compressed_flag(inode) && !present)
    return corrupt("inode {} is marked compressed, but has no {} attribute", inode.inode, kDecmpfsXattrName);
  return {};
}

ApfsResult<std::optional<DecmpfsHeader>> FileData::read_compression_header(const InodeRecord& inode) const {
  if (!has_compressed_flag(inode)) return std::nullopt;
  const std::vector<XattrRecord> xattrs = VANDREL_TRY(tree_.read_xattr_records(inode.inode));
  const XattrRecord* decmpfs = find_xattr(xattrs, kDecmpfsXattrName);
  if (decmpfs == nullptr) return std::nullopt;
  const host::Buffer value = VANDREL_TRY(read_decmpfs_value(*this, *decmpfs, DecmpfsPart::header));
  return find_decmpfs_header(value);
}

ApfsResult<std::uint64_t> FileData::effective_file_size(const InodeRecord& inode) const {
  const std::optional<DecmpfsHeader> header = VANDREL_TRY(read_compression_header(inode));
  return header ? header->uncompressed_size : base_file_size(inode);
}

ApfsResult<host::Buffer> FileData::read_inode_range(const InodeRecord& inode, std::uint64_t offset,
                                                    std::uint64_t length) const {
  VANDREL_TRY_VOID(check_file_record(inode));
  if (length == 0) return host::Buffer{};
  const std::unique_ptr<CompressedFile> compressed = VANDREL_TRY(open_compressed(*this, inode));
  if (compressed) return read_decmpfs_range(compressed->decmpfs, compressed->fork(), offset, length);
  const std::uint64_t size = base_file_size(inode);
  if (offset >= size) return host::Buffer{};
  const std::vector<ExtentInfo> extents = VANDREL_TRY(inode_extents(*this, inode));
  return read_extents_range(extents, offset, std::min(length, size - offset), size);
}

ApfsResult<void> FileData::stream_inode(const InodeRecord& inode, const DataSink& sink, std::uint64_t piece) const {
  // Whole 64 KiB chunks per piece, so no chunk of a resource fork is decoded twice.
  piece = std::max<std::uint64_t>(piece / kDecmpfsChunkSize * kDecmpfsChunkSize, kDecmpfsChunkSize);
  piece = std::min(piece, kMaxRangeRead);
  const auto give = [&](host::Bytes bytes) -> ApfsResult<void> {
    if (!sink(bytes)) return std::unexpected(ApfsError::cancelled());
    return {};
  };

  VANDREL_TRY_VOID(check_file_record(inode));
  const std::unique_ptr<CompressedFile> compressed = VANDREL_TRY(open_compressed(*this, inode));
  if (compressed) {
    const std::uint64_t size = compressed->header.uncompressed_size;
    if (!decmpfs_uses_resource_fork(compressed->header.compression_type) || size == 0) {
      // The inline kinds decode their one payload whole (it lies in memory
      // already); this also reports a damaged header or an empty fork's table.
      const host::Buffer whole =
          VANDREL_TRY(read_decmpfs_range(compressed->decmpfs, compressed->fork(), 0, std::min(size, kDecmpfsSizeCap)));
      for (std::uint64_t at = 0; at < whole.size(); at += piece) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(piece, whole.size() - at));
        if (!sink(host::Bytes(whole).subspan(static_cast<std::size_t>(at), take)))
          return std::unexpected(ApfsError::cancelled());
      }
      return {};
    }
    for (std::uint64_t at = 0; at < size; at += piece) {
      const host::Buffer bytes = VANDREL_TRY(read_decmpfs_range(compressed->decmpfs, compressed->fork(), at, piece));
      VANDREL_TRY_VOID(give(bytes));
    }
    return {};
  }

  const std::uint64_t size = base_file_size(inode);
  if (size == 0) return {};
  const std::vector<ExtentInfo> extents = VANDREL_TRY(inode_extents(*this, inode));
  // One buffer serves every piece.
  auto buffer = host::try_make_buffer(std::min(piece, size));
  if (!buffer) return std::unexpected(ApfsError::io(ENOMEM));
  for (std::uint64_t at = 0; at < size; at += piece) {
    const host::MutableBytes bytes = host::MutableBytes(*buffer).first(std::min(piece, size - at));
    VANDREL_TRY_VOID(read_extents_into(extents, at, bytes));
    VANDREL_TRY_VOID(give(bytes));
  }
  return {};
}

}  // namespace vandrel::core
