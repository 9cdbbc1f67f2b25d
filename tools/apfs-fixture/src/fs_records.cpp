/*
 * Encodes file-system tree records as little-endian key and value byte buffers, and defines an
 * order on their keys. Most keys begin with an 8-byte header that holds an object id in the low 60
 * bits and the record type in the top 4 bits. Inode and directory values can carry extended fields
 * appended by append_xfields. fs_key_less sorts keys by id, then by type, then by a field that
 * depends on the type: the name hash and name, the xattr name, or the second 64-bit word of the
 * key.
 */
#include "fs_records.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "name_hash.h"

namespace vandrel::fixture {
namespace {

constexpr std::uint64_t kObjIdMask = 0x0FFFFFFFFFFFFFFFULL;
constexpr std::uint8_t kXfieldName = 4;
constexpr std::uint8_t kXfieldDstream = 8;
constexpr std::uint8_t kXfieldSparseBytes = 13;
constexpr std::uint8_t kXfieldRdev = 14;
constexpr std::uint8_t kDrecXfieldSiblingId = 1;
constexpr std::uint8_t kXfDoNotCopy = 0x02;
constexpr std::uint8_t kXfSystemField = 0x20;
constexpr std::uint8_t kXfChildrenInherit = 0x08;
constexpr std::uint16_t kXattrDataStream = 0x01;
constexpr std::uint16_t kXattrDataEmbedded = 0x02;
constexpr std::uint64_t kKindNew = 1;

host::Buffer key_header(std::uint64_t id, std::uint8_t type, std::size_t total) {
  host::Buffer key(total);
  // The id is masked to 60 bits before the type is shifted into the top 4; for example, id 0x10
  // with type 3 gives 0x3000000000000010. The key bytes after the header are left as constructed.
  host::store_le<std::uint64_t>(key, 0, (id & kObjIdMask) | (static_cast<std::uint64_t>(type) << 60));
  return key;
}

void put_bytes(host::Buffer& buffer, std::size_t at, std::string_view bytes) {
  std::memcpy(buffer.data() + at, bytes.data(), bytes.size());
}

// Rounds up to a multiple of 8: 5 and 8 both give 8, and 9 gives 16.
std::size_t round8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

struct Xfield {
  std::uint8_t type;
  std::uint8_t flags;
  host::Buffer data;
};

// xf_blob: count, bytes used, descriptors, then each field's data padded to 8.
void append_xfields(host::Buffer& value, const std::vector<Xfield>& fields) {
  // With no fields nothing is appended at all, not even a zero count.
  if (fields.empty()) return;
  std::size_t used = 0;
  for (const auto& field : fields) used += round8(field.data.size());
  const std::size_t start = value.size();
  // The appended blob is a 4-byte header, one 4-byte descriptor per field, and the padded data.
  // For example, a 6-byte name plus a 40-byte dstream give count 2, used 48 and 60 bytes in all.
  value.resize(start + 4 + 4 * fields.size() + used);
  host::store_le<std::uint16_t>(value, start, static_cast<std::uint16_t>(fields.size()));
  host::store_le<std::uint16_t>(value, start + 2, static_cast<std::uint16_t>(used));
  std::size_t data_at = start + 4 + 4 * fields.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t desc = start + 4 + 4 * i;
    value[desc] = std::byte{fields[i].type};
    value[desc + 1] = std::byte{fields[i].flags};
    // The descriptor keeps the unpadded size, while the data offset below advances by the padded
    // size.
    host::store_le<std::uint16_t>(value, desc + 2, static_cast<std::uint16_t>(fields[i].data.size()));
    std::copy(fields[i].data.begin(), fields[i].data.end(), value.begin() + static_cast<std::ptrdiff_t>(data_at));
    data_at += round8(fields[i].data.size());
  }
}

host::Buffer dstream_bytes(const DataStream& stream) {
  // The 40 bytes are size, allocated size, crypto id, bytes written and bytes read; bytes written
  // is set equal to size.
  host::Buffer data(40);
  host::store_le<std::uint64_t>(data, 0, stream.size);
  host::store_le<std::uint64_t>(data, 8, stream.alloced_size);
  host::store_le<std::uint64_t>(data, 16, 0);            // default crypto id
  host::store_le<std::uint64_t>(data, 24, stream.size);  // total bytes written
  host::store_le<std::uint64_t>(data, 32, 0);            // total bytes read
  return data;
}

host::Buffer c_string(const std::string& text) {
  // The extra byte is not written, so it serves as the terminating NUL as the buffer was
  // constructed.
  host::Buffer data(text.size() + 1);
  std::memcpy(data.data(), text.data(), text.size());
  return data;
}

std::uint64_t key_id(const host::Buffer& key) { return host::load_le<std::uint64_t>(key, 0) & kObjIdMask; }
std::uint8_t key_type(const host::Buffer& key) {
  return static_cast<std::uint8_t>(host::load_le<std::uint64_t>(key, 0) >> 60);
}

int compare_bytes(const host::Buffer& a, std::size_t a_from, const host::Buffer& b, std::size_t b_from) {
  // An offset past the end counts as an empty tail, so the comparison never reads out of range.
  // When one tail is a prefix of the other, the shorter tail sorts first.
  const std::size_t a_len = a.size() > a_from ? a.size() - a_from : 0;
  const std::size_t b_len = b.size() > b_from ? b.size() - b_from : 0;
  const int c = std::memcmp(a.data() + a_from, b.data() + b_from, std::min(a_len, b_len));
  if (c != 0) return c;
  return a_len < b_len ? -1 : (a_len > b_len ? 1 : 0);
}

}  // namespace

Record inode_record(const InodeFields& inode) {
  // The key is just the 8-byte header, and the fixed part of the value is 92 bytes; extended
  // fields are appended after it.
  Record record{key_header(inode.id, kRecInode, 8), host::Buffer(92)};
  auto& v = record.value;
  host::store_le<std::uint64_t>(v, 0x00, inode.parent_id);
  host::store_le<std::uint64_t>(v, 0x08, inode.private_id);
  host::store_le<std::uint64_t>(v, 0x10, inode.create_time);
  host::store_le<std::uint64_t>(v, 0x18, inode.mod_time);
  host::store_le<std::uint64_t>(v, 0x20, inode.change_time);
  host::store_le<std::uint64_t>(v, 0x28, inode.access_time);
  host::store_le<std::uint64_t>(v, 0x30, inode.internal_flags);
  // The child count or link count is truncated to 32 bits.
  host::store_le<std::uint32_t>(v, 0x38, static_cast<std::uint32_t>(inode.nchildren_or_nlink));
  host::store_le<std::uint32_t>(v, 0x3c, 0);  // default protection class
  host::store_le<std::uint32_t>(v, 0x40, 0);  // write generation counter
  host::store_le<std::uint32_t>(v, 0x44, inode.bsd_flags);
  host::store_le<std::uint32_t>(v, 0x48, inode.uid);
  host::store_le<std::uint32_t>(v, 0x4c, inode.gid);
  host::store_le<std::uint16_t>(v, 0x50, inode.mode);
  host::store_le<std::uint16_t>(v, 0x52, 0);
  host::store_le<std::uint64_t>(v, 0x54, inode.uncompressed_size);
  std::vector<Xfield> fields;
  // The name field is always present and marked do-not-copy. The dstream, sparse-bytes and rdev
  // fields are added only when set, and in that order.
  fields.push_back({kXfieldName, kXfDoNotCopy, c_string(inode.name)});
  if (inode.dstream) fields.push_back({kXfieldDstream, kXfSystemField, dstream_bytes(*inode.dstream)});
  if (inode.sparse_bytes) {
    host::Buffer data(8);
    host::store_le<std::uint64_t>(data, 0, *inode.sparse_bytes);
    fields.push_back({kXfieldSparseBytes, kXfSystemField | kXfChildrenInherit, std::move(data)});
  }
  if (inode.rdev) {
    host::Buffer data(4);
    host::store_le<std::uint32_t>(data, 0, *inode.rdev);
    fields.push_back({kXfieldRdev, 0, std::move(data)});
  }
  append_xfields(v, fields);
  return record;
}

Record dir_record(std::uint64_t parent_id, const std::string& name, bool case_insensitive, std::uint64_t file_id,
                  std::uint64_t date_added, std::uint16_t dt_type, std::optional<std::uint64_t> sibling_id) {
  const std::size_t name_length = name.size() + 1;
  // The key is the header, a 4-byte field holding the name hash and length, and the name; the
  // value is file id, date added and type, 18 bytes in total.
  Record record{key_header(parent_id, kRecDirRecord, 12 + name_length), host::Buffer(18)};
  const std::uint32_t hash = dir_name_hash(name, case_insensitive);
  // The hash takes the upper 22 bits and the length, including the NUL, the low 10 bits; "a.txt"
  // stores length 6. Only the low 10 bits of the length are kept.
  host::store_le<std::uint32_t>(record.key, 8, (hash << 10) | static_cast<std::uint32_t>(name_length & 0x3ff));
  put_bytes(record.key, 12, name);
  host::store_le<std::uint64_t>(record.value, 0, file_id);
  host::store_le<std::uint64_t>(record.value, 8, date_added);
  host::store_le<std::uint16_t>(record.value, 16, dt_type);
  // A sibling id is attached as an extended field only when given.
  if (sibling_id) {
    host::Buffer data(8);
    host::store_le<std::uint64_t>(data, 0, *sibling_id);
    append_xfields(record.value, {{kDrecXfieldSiblingId, 0, std::move(data)}});
  }
  return record;
}

Record xattr_inline_record(std::uint64_t id, const std::string& name, std::uint16_t flags, const std::string& data) {
  // The key is the header, a 16-bit name length that includes the NUL, and the name. The value is
  // flags, a 16-bit data length, and the data stored inline.
  Record record{key_header(id, kRecXattr, 10 + name.size() + 1), host::Buffer(4 + data.size())};
  host::store_le<std::uint16_t>(record.key, 8, static_cast<std::uint16_t>(name.size() + 1));
  put_bytes(record.key, 10, name);
  // The embedded flag is always ORed into the caller's flags.
  host::store_le<std::uint16_t>(record.value, 0, static_cast<std::uint16_t>(flags | kXattrDataEmbedded));
  host::store_le<std::uint16_t>(record.value, 2, static_cast<std::uint16_t>(data.size()));
  put_bytes(record.value, 4, data);
  return record;
}

Record xattr_stream_record(std::uint64_t id, const std::string& name, std::uint64_t stream_id,
                           const DataStream& stream) {
  // The value is 4 header bytes plus 48 bytes of payload: the 8-byte stream id followed by the
  // 40-byte dstream.
  Record record{key_header(id, kRecXattr, 10 + name.size() + 1), host::Buffer(4 + 48)};
  host::store_le<std::uint16_t>(record.key, 8, static_cast<std::uint16_t>(name.size() + 1));
  put_bytes(record.key, 10, name);
  host::store_le<std::uint16_t>(record.value, 0, kXattrDataStream);
  host::store_le<std::uint16_t>(record.value, 2, 48);
  host::store_le<std::uint64_t>(record.value, 4, stream_id);
  const host::Buffer dstream = dstream_bytes(stream);
  std::copy(dstream.begin(), dstream.end(), record.value.begin() + 12);
  return record;
}

Record sealed_extent_record(std::uint64_t private_id, std::uint64_t logical_offset, std::uint64_t length,
                            std::uint64_t physical_block) {
  // This key has no typed header: it is the private id and the logical offset as two plain 64-bit
  // words.
  Record record{host::Buffer(16), host::Buffer(16)};
  host::store_le<std::uint64_t>(record.key, 0, private_id);
  host::store_le<std::uint64_t>(record.key, 8, logical_offset);
  host::store_le<std::uint64_t>(record.value, 0, length);
  host::store_le<std::uint64_t>(record.value, 8, physical_block);
  return record;
}

Record file_extent_record(std::uint64_t private_id, std::uint64_t logical_offset, std::uint64_t length,
                          std::uint64_t physical_block, std::uint64_t crypto_id) {
  // The value is the length, the physical block and the crypto id; the top byte of the length
  // stays 0 because no flags are set.
  Record record{key_header(private_id, kRecFileExtent, 16), host::Buffer(24)};
  host::store_le<std::uint64_t>(record.key, 8, logical_offset);
  host::store_le<std::uint64_t>(record.value, 0, length);  // no flags in the top byte
  host::store_le<std::uint64_t>(record.value, 8, physical_block);
  host::store_le<std::uint64_t>(record.value, 16, crypto_id);
  return record;
}

Record dstream_id_record(std::uint64_t id, std::uint32_t refcount) {
  Record record{key_header(id, kRecDstreamId, 8), host::Buffer(4)};
  host::store_le<std::uint32_t>(record.value, 0, refcount);
  return record;
}

Record sibling_link_record(std::uint64_t inode_id, std::uint64_t sibling_id, std::uint64_t parent_id,
                           const std::string& name) {
  // The key is the inode id plus the sibling id. The value is the parent id, a 16-bit name length
  // that includes the NUL, and the name.
  Record record{key_header(inode_id, kRecSiblingLink, 16), host::Buffer(10 + name.size() + 1)};
  host::store_le<std::uint64_t>(record.key, 8, sibling_id);
  host::store_le<std::uint64_t>(record.value, 0, parent_id);
  host::store_le<std::uint16_t>(record.value, 8, static_cast<std::uint16_t>(name.size() + 1));
  put_bytes(record.value, 10, name);
  return record;
}

Record sibling_map_record(std::uint64_t sibling_id, std::uint64_t inode_id) {
  Record record{key_header(sibling_id, kRecSiblingMap, 8), host::Buffer(8)};
  host::store_le<std::uint64_t>(record.value, 0, inode_id);
  return record;
}

Record physical_extent_record(std::uint64_t first_block, std::uint64_t block_count, std::uint64_t owner) {
  Record record{key_header(first_block, kRecExtent, 8), host::Buffer(20)};
  // The block count is masked to 60 bits, and the top 4 bits carry kind 1. After it come the owner
  // and a reference count of 1.
  host::store_le<std::uint64_t>(record.value, 0, (block_count & kObjIdMask) | (kKindNew << 60));
  host::store_le<std::uint64_t>(record.value, 8, owner);
  host::store_le<std::uint32_t>(record.value, 16, 1);
  return record;
}

bool fs_key_less(const host::Buffer& a, const host::Buffer& b) {
  const std::uint64_t id_a = key_id(a);
  const std::uint64_t id_b = key_id(b);
  if (id_a != id_b) return id_a < id_b;
  const std::uint8_t type_a = key_type(a);
  const std::uint8_t type_b = key_type(b);
  if (type_a != type_b) return type_a < type_b;
  switch (type_a) {
    case kRecDirRecord: {
      // Only the upper 22 bits, the hash, are compared; names with equal hashes are then ordered
      // by their bytes from offset 12, and their lengths are ignored.
      const std::uint32_t hash_a = host::load_le<std::uint32_t>(a, 8) >> 10;
      const std::uint32_t hash_b = host::load_le<std::uint32_t>(b, 8) >> 10;
      if (hash_a != hash_b) return hash_a < hash_b;
      return compare_bytes(a, 12, b, 12) < 0;
    }
    case kRecXattr:
      // The comparison starts at offset 10, after the length field, so xattrs are ordered by their
      // name bytes alone.
      return compare_bytes(a, 10, b, 10) < 0;
    case kRecFileExtent:
    case kRecSiblingLink:
      // The second word is the logical offset for file extents and the sibling id for sibling
      // links.
      return host::load_le<std::uint64_t>(a, 8) < host::load_le<std::uint64_t>(b, 8);
    default:
      // Keys of any other type with the same id and type compare equal, so such a pair sorts in
      // neither direction.
      return false;
  }
}

}  // namespace vandrel::fixture
