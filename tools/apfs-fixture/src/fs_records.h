#pragma once

// Encoders of the file-system tree's records (keys and values), and the key
// order the tree is sorted in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "btree.h"

namespace vandrel::fixture {

inline constexpr std::uint8_t kRecExtent = 2;
inline constexpr std::uint8_t kRecInode = 3;
inline constexpr std::uint8_t kRecXattr = 4;
inline constexpr std::uint8_t kRecSiblingLink = 5;
inline constexpr std::uint8_t kRecDstreamId = 6;
inline constexpr std::uint8_t kRecFileExtent = 8;
inline constexpr std::uint8_t kRecDirRecord = 9;
inline constexpr std::uint8_t kRecSiblingMap = 12;

inline constexpr std::uint64_t kInodeIsSparse = 0x200;
inline constexpr std::uint64_t kInodeNoResourceFork = 0x8000;

struct DataStream {
  std::uint64_t size = 0;
  std::uint64_t alloced_size = 0;
};

struct InodeFields {
  std::uint64_t id = 0;
  std::uint64_t parent_id = 0;
  std::uint64_t private_id = 0;
  std::uint64_t create_time = 0;
  std::uint64_t mod_time = 0;
  std::uint64_t change_time = 0;
  std::uint64_t access_time = 0;
  std::uint64_t internal_flags = 0;
  std::int32_t nchildren_or_nlink = 1;
  std::uint32_t bsd_flags = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint16_t mode = 0;  // type and permission bits
  std::uint64_t uncompressed_size = 0;
  std::string name;
  std::optional<DataStream> dstream;
  std::optional<std::uint64_t> sparse_bytes;
  std::optional<std::uint32_t> rdev;
};

Record inode_record(const InodeFields& inode);
Record dir_record(std::uint64_t parent_id, const std::string& name, bool case_insensitive, std::uint64_t file_id,
                  std::uint64_t date_added, std::uint16_t dt_type, std::optional<std::uint64_t> sibling_id);
Record xattr_inline_record(std::uint64_t id, const std::string& name, std::uint16_t flags, const std::string& data);
Record xattr_stream_record(std::uint64_t id, const std::string& name, std::uint64_t stream_id,
                           const DataStream& stream);
Record file_extent_record(std::uint64_t private_id, std::uint64_t logical_offset, std::uint64_t length,
                          std::uint64_t physical_block, std::uint64_t crypto_id);
// A sealed volume's file-extent tree record: key (private id, logical
// address), value (length, physical block), 16 bytes each.
Record sealed_extent_record(std::uint64_t private_id, std::uint64_t logical_offset, std::uint64_t length,
                            std::uint64_t physical_block);
Record dstream_id_record(std::uint64_t id, std::uint32_t refcount);
Record sibling_link_record(std::uint64_t inode_id, std::uint64_t sibling_id, std::uint64_t parent_id,
                           const std::string& name);
Record sibling_map_record(std::uint64_t sibling_id, std::uint64_t inode_id);
// Extent-reference tree record for a run of physical blocks owned by one stream.
Record physical_extent_record(std::uint64_t first_block, std::uint64_t block_count, std::uint64_t owner);

// Strict weak order of file-system tree keys: object id, record type, then
// the type's own sub-key (name hash and name, attribute name, offset, id).
[[nodiscard]] bool fs_key_less(const host::Buffer& a, const host::Buffer& b);

}  // namespace vandrel::fixture
