#pragma once

// The 32-byte header that starts every metadata object, and the type codes of
// the objects this writer makes.

#include <cstdint>

#include "vandrel/host/bytes.h"

namespace vandrel::fixture {

inline constexpr std::uint32_t kObjVirtual = 0x00000000;
inline constexpr std::uint32_t kObjPhysical = 0x40000000;
inline constexpr std::uint32_t kObjEphemeral = 0x80000000;

inline constexpr std::uint32_t kTypeNxSuperblock = 0x01;
inline constexpr std::uint32_t kTypeBtree = 0x02;
inline constexpr std::uint32_t kTypeBtreeNode = 0x03;
inline constexpr std::uint32_t kTypeSpaceman = 0x05;
inline constexpr std::uint32_t kTypeSpacemanCib = 0x07;
inline constexpr std::uint32_t kTypeOmap = 0x0b;
inline constexpr std::uint32_t kTypeCheckpointMap = 0x0c;
inline constexpr std::uint32_t kTypeFs = 0x0d;
inline constexpr std::uint32_t kTypeFsTree = 0x0e;
inline constexpr std::uint32_t kTypeExtentRefTree = 0x0f;
inline constexpr std::uint32_t kTypeSnapMetaTree = 0x10;
inline constexpr std::uint32_t kTypeReaper = 0x11;
inline constexpr std::uint32_t kTypeSpacemanFreeQueue = 0x09;

// Writes checksum 0, oid, xid, type and subtype at the start of `block`.
void put_object_header(host::MutableBytes block, std::uint64_t oid, std::uint64_t xid, std::uint32_t type,
                       std::uint32_t subtype);

// Stores the block's Fletcher-64 in its first eight bytes; last step of every
// metadata block.
void seal_object(host::MutableBytes block);

}  // namespace vandrel::fixture
