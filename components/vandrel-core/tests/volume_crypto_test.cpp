// The volume key given to a view: encrypted nodes and extents are decrypted
// with it, and refused without it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "node_builder.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/testing/memory_reader.h"
#include "vandrel/testing/failure.h"

namespace vandrel::core {
namespace {

using test::Buffer;

constexpr std::uint64_t kRootOid = 0x500;

std::array<std::byte, 32> key_bytes() {
  std::array<std::byte, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::byte{static_cast<unsigned char>(i * 7 + 1)};
  return key;
}

// AES-128-XTS encryption of 512-byte units, the first numbered `unit`, with
// OpenSSL's own XTS: an oracle independent of the code under test.
void xts_encrypt(Buffer& data, std::uint64_t unit) {
  const auto key = key_bytes();
  for (std::size_t at = 0; at < data.size(); at += 512, ++unit) {
    std::array<unsigned char, 16> iv{};
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<unsigned char>(unit >> (8 * i));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_xts(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                 iv.data()),
              1);
    auto* chunk = reinterpret_cast<unsigned char*>(data.data() + at);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, chunk, &length, chunk, 512), 1);
    EVP_CIPHER_CTX_free(ctx);
  }
}

struct EncryptedVolume {
  std::shared_ptr<testing::MemoryReader> reader;
  ApfsSuperblock superblock;
  Buffer plain_data;
};

EncryptedVolume build() {
  Buffer inode(92);
  host::store_le<std::uint16_t>(inode, 0x50, 040755);
  Buffer root = test::build_node(test::NodeSpec{.oid = kRootOid,
                                                .flags = BTreeNode::kFlagRoot | BTreeNode::kFlagLeaf,
                                                .entries = {{test::fs_key(2, 3), inode}},
                                                .info = BTreeInfo{.node_size = 4096}});
  xts_encrypt(root, 3 * 8);
  Buffer data(4096);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte{static_cast<unsigned char>(i * 13)};
  Buffer encrypted_data = data;
  xts_encrypt(encrypted_data, 5 * 8);  // crypto id 5 is the tweak base
  const Buffer omap_root = test::single_entry_omap_root(kRootOid, 3);
  const Buffer sb = test::volume_superblock_bytes(1, kRootOid);
  return EncryptedVolume{.reader = std::make_shared<testing::MemoryReader>(test::build_image(
                             16, {{1, test::build_omap_block(2)}, {2, omap_root}, {3, root}, {10, encrypted_data}})),
                         .superblock = *ApfsSuperblock::parse(sb),
                         .plain_data = data};
}

std::shared_ptr<ApfsVolume> open(const EncryptedVolume& volume, bool with_key) {
  std::optional<VolumeCryptoKey> key;
  if (with_key) {
    auto raw = key_bytes();
    key = *VolumeCryptoKey::from_bytes(raw);
  }
  auto view = ApfsVolume::open(volume.reader, nullptr, 4096, 1, volume.superblock, std::move(key));
  EXPECT_TRUE(view) << view.error().message();
  return *view;
}

TEST(VolumeCrypto, NodesAndExtentsNeedTheKey) {
  const EncryptedVolume volume = build();
  const auto locked = open(volume, false);
  EXPECT_TRUE(locked->is_locked());
  EXPECT_EQ(testing::failure_of(locked->resolve_path("/")), ApfsError::volume_locked());
  EXPECT_EQ(testing::failure_of(locked->tree().read_inode(2)), ApfsError::volume_locked());
  const std::vector<ExtentInfo> extents{{.logical_offset = 0, .length_bytes = 4096, .phys_block = 10, .crypto_id = 5}};
  EXPECT_EQ(testing::failure_of(locked->data().read_extents_range(extents, 0, 100, 4096)), ApfsError::volume_locked());

  const auto unlocked = open(volume, true);
  EXPECT_FALSE(unlocked->is_locked());
  const auto root = unlocked->resolve_path("/");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->first.mode, 040755);
  // A range 700 bytes in starts decrypting at the unit boundary at 512.
  const auto piece = unlocked->data().read_extents_range(extents, 700, 1000, 4096);
  ASSERT_TRUE(piece) << piece.error().message();
  EXPECT_EQ(*piece, Buffer(volume.plain_data.begin() + 700, volume.plain_data.begin() + 1700));

  // Ranges cut at and between unit boundaries, read into a buffer that holds
  // other bytes from an earlier read.
  struct Range {
    std::uint64_t offset, length;
  };
  for (const Range range : {Range{700, 100}, Range{700, 400}, Range{512, 1024}, Range{0, 1000}, Range{4000, 96},
                            Range{0, 4096}, Range{1023, 2}}) {
    SCOPED_TRACE(::testing::Message() << range.offset << "+" << range.length);
    Buffer into(range.length, std::byte{0xEE});
    ASSERT_TRUE(unlocked->data().read_extents_into(extents, range.offset, into));
    EXPECT_EQ(into, Buffer(volume.plain_data.begin() + static_cast<std::ptrdiff_t>(range.offset),
                           volume.plain_data.begin() + static_cast<std::ptrdiff_t>(range.offset + range.length)));
  }
}

TEST(VolumeView, ExtentRangesFillHolesAndCapLengths) {
  const EncryptedVolume volume = build();
  ApfsSuperblock plain = volume.superblock;
  plain.fs_flags = ApfsSuperblock::kFlagUnencrypted;
  auto view = ApfsVolume::open(volume.reader, nullptr, 4096, 1, plain, std::nullopt);
  ASSERT_TRUE(view);
  // Extents at 0..4096 and 8192..12288: the gap and the hole read as zeros;
  // an unencrypted volume reads extents as stored whatever their crypto id.
  const std::vector<ExtentInfo> extents{
      {.logical_offset = 0, .length_bytes = 4096, .phys_block = 1, .crypto_id = 9},
      {.logical_offset = 8192, .length_bytes = 4096, .phys_block = 0, .crypto_id = 0}};
  const auto bytes = (*view)->data().read_extents_range(extents, 0, 20000, 12288);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 12288u);
  const Buffer omap = test::build_omap_block(2);
  EXPECT_TRUE(std::equal(omap.begin(), omap.end(), bytes->begin()));
  EXPECT_TRUE(std::all_of(bytes->begin() + 4096, bytes->end(), [](std::byte b) { return b == std::byte{0}; }));
  // Read into a reused buffer, the gap and the hole are zeroed over what it held.
  Buffer reused(12288 - 100, std::byte{0xEE});
  ASSERT_TRUE((*view)->data().read_extents_into(extents, 100, reused));
  EXPECT_TRUE(std::equal(reused.begin(), reused.end(), bytes->begin() + 100));
  // A size from disk cannot become a giant buffer.
  EXPECT_EQ(
      testing::failure_of((*view)->data().read_extents_range(extents, 0, UINT64_MAX, std::uint64_t{1} << 62)).kind,
      ApfsErrorKind::invalid_structure);
  // Nor can a block address wrap the byte offset.
  const std::vector<ExtentInfo> wild{{.logical_offset = 0, .length_bytes = 4096, .phys_block = std::uint64_t{1} << 60}};
  EXPECT_EQ(testing::failure_of((*view)->data().read_extents_range(wild, 0, 10, 4096)).kind,
            ApfsErrorKind::invalid_structure);
}

}  // namespace
}  // namespace vandrel::core
