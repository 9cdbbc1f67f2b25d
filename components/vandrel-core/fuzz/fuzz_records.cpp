// libFuzzer target: B-tree node parsing, entry tables, the record walk over a
// tree made of the input's blocks, every record decoder, and keybags with
// their DER blobs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vandrel/core/crypto/der.h"
#include "vandrel/core/crypto/keybag.h"
#include "vandrel/core/format/apfs_superblock.h"
#include "vandrel/core/format/btree.h"
#include "vandrel/core/format/btree_node.h"
#include "vandrel/core/format/dir_record.h"
#include "vandrel/core/format/file_extent.h"
#include "vandrel/core/format/inode_record.h"
#include "vandrel/core/format/snapshot_record.h"
#include "vandrel/core/base/text.h"
#include "vandrel/core/format/xattr_record.h"

namespace {

using namespace vandrel;
using namespace vandrel::core;

constexpr std::size_t kFuzzBlock = 512;

void walk_entries(const BTreeNode& node, const BTreeInfo& info) {
  for (std::uint32_t i = 0; i < node.key_count() && i < 4096; ++i) {
    const auto entry = node.entry(i, info);
    if (!entry) continue;
    (void)InodeRecord::parse(i, entry->value);
    (void)DirRecord::parse(entry->key, entry->value, (i & 1) != 0);
    (void)XattrRecord::parse(entry->key, entry->value);
    (void)SnapshotMetaRecord::parse(entry->key, entry->value);
    (void)decode_file_extent(entry->key, entry->value);
  }
}

// The input as a tree of 512-byte nodes: block 0 is the root and a child's
// object id picks a block by its remainder, so loops and shared subtrees are
// easy for the fuzzer to make.
void walk_tree(host::Bytes data) {
  const std::size_t count = data.size() / kFuzzBlock;
  if (count == 0) return;
  const NodeLoader loader = [&](std::uint64_t oid) -> ApfsResult<BTreeNode> {
    const std::uint64_t index = oid % count;
    const host::Bytes block = data.subspan(index * kFuzzBlock, kFuzzBlock);
    // As the volume loads its nodes: leaves out of order keep their trusted keys.
    auto node = BTreeNode::parse(host::Buffer(block.begin(), block.end()), index, false);
    if (!node) return node;
    if (auto ordered = check_fs_key_order(*node); !ordered) return std::unexpected(ordered.error());
    return node;
  };
  auto root = loader(0);
  if (!root || !root->info()) return;
  walk_entries(*root, *root->info());
  for (const std::uint8_t type : {1, 3, 4, 8, 9}) {
    const std::uint64_t target = data.size() > 8 ? host::load_le<std::uint64_t>(data, 0) & kObjectIdMask : 2;
    (void)scan_records(*root, loader, target % 64, static_cast<RecordType>(type));
    (void)scan_records_in_doubt(*root, loader, target % 64, static_cast<RecordType>(type));
    (void)visit_bracketing_leaf(*root, *root->info(), target % 64, static_cast<RecordType>(type),
                                [](host::Bytes, host::Bytes) { return ApfsResult<void>(); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const host::Bytes bytes(reinterpret_cast<const std::byte*>(data), size);
  if (size == 0) return 0;
  const std::uint8_t selector = data[0] % 4;
  const host::Bytes rest = bytes.subspan(1);
  switch (selector) {
    case 0: {
      auto node = BTreeNode::parse(host::Buffer(rest.begin(), rest.end()), 0, false);
      if (node) walk_entries(*node, node->info().value_or(BTreeInfo{.key_size = 16, .value_size = 16}));
      break;
    }
    case 1:
      walk_tree(rest);
      break;
    case 2: {
      // A keybag as read from disk, and its entries' wrapped-key blobs.
      const Uuid uuid{};
      const auto entries = decrypt_and_parse_keybag(uuid, 7, 4096, host::Buffer(rest.begin(), rest.end()));
      (void)parse_der_tlv_bounded(rest);
      (void)parse_kek_der(rest);
      (void)parse_vek_der(rest);
      if (entries) {
        for (const KeybagEntry& entry : *entries) {
          (void)parse_kek_der(entry.key_data);
          (void)parse_vek_der(entry.key_data);
        }
      }
      break;
    }
    default: {
      const std::size_t split = rest.empty() ? 0 : std::to_integer<std::size_t>(rest[0]) % rest.size();
      const host::Bytes key = rest.first(split);
      const host::Bytes value = rest.subspan(split);
      (void)InodeRecord::parse(1, value);
      (void)DirRecord::parse(key, value, true);
      (void)DirRecord::parse(key, value, false);
      (void)XattrRecord::parse(key, value);
      (void)SnapshotMetaRecord::parse(key, value);
      (void)decode_file_extent(key, value);
      (void)read_c_string(rest, size);
      (void)NxSuperblock::parse(rest, 0);
      (void)ApfsSuperblock::parse(rest);
      break;
    }
  }
  return 0;
}
