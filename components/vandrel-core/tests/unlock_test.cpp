// Unlocking a real encrypted volume, and damaged copies of it. The keybags of
// the copies are re-encrypted with OpenSSL's AES, never with the code under
// test.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>

#include "codec_vectors.h"
#include "crypto_vectors.h"
#include "vandrel/core/crypto/keybag.h"
#include "vandrel/core/format/checksum.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/memory_reader.h"

namespace vandrel::core {
namespace {

using Buffer = std::vector<std::byte>;
// Block size of the fixture images. Every keylocker and keybag offset below is a multiple of it.
constexpr std::uint64_t kBlock = 4096;
// Offset of the keylocker range in a container superblock: the start block at 0x510, the block
// count at 0x518.
constexpr std::size_t kKeylockerOffset = 0x510;

// The passphrase of the encrypted fixture. The tests below use "Password" and "" as wrong ones.
const host::Bytes kPassword = host::as_bytes("password");

// An absent fixture gives an empty buffer, which IMAGE_OR_SKIP turns into a skip.
Buffer fixture_bytes(const std::string& name) {
  const auto path = testing::gunzipped_fixture("apfs/" + name);
  return path ? testing::read_file(*path) : Buffer{};
}

// Declares var as the fixture's bytes and skips the test when they are empty.
#define IMAGE_OR_SKIP(var, name)          \
  const Buffer var = fixture_bytes(name); \
  if (var.empty()) GTEST_SKIP() << "fixture apfs/" << (name) << " not found (../shared/fixtures absent)"

// The reader owns the moved-in bytes, so each damaged copy lives as long as its container. On
// failure it records the error and returns nullptr.
std::shared_ptr<ApfsContainer> open_container(Buffer bytes) {
  auto container = ApfsContainer::open(std::make_shared<testing::MemoryReader>(std::move(bytes)));
  EXPECT_TRUE(container) << (container ? "" : container.error().message());
  return container ? *container : nullptr;
}

// XTS-AES over whole 16-byte blocks with OpenSSL's ECB as the block cipher.
void xts(host::Bytes key, std::uint64_t first_unit, std::size_t unit_size, host::MutableBytes data, bool encrypt) {
  // The key's first half is the data key and its second half the tweak key. A 32-byte key selects
  // AES-128, any other size AES-256.
  const std::size_t half = key.size() / 2;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const EVP_CIPHER* ecb = half == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
  EVP_CIPHER_CTX* data_ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* tweak_ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_CipherInit_ex(data_ctx, ecb, nullptr, k, nullptr, encrypt ? 1 : 0), 1);
  ASSERT_EQ(EVP_EncryptInit_ex(tweak_ctx, ecb, nullptr, k + half, nullptr), 1);
  // Padding is off so that each 16-byte update returns its 16 bytes at once.
  EVP_CIPHER_CTX_set_padding(data_ctx, 0);
  EVP_CIPHER_CTX_set_padding(tweak_ctx, 0);
  // Each data unit of unit_size bytes starts a new tweak: its unit number first_unit + unit,
  // little-endian in the low 8 bytes, encrypted with the tweak key.
  for (std::size_t at = 0, unit = 0; at < data.size(); at += unit_size, ++unit) {
    unsigned char tweak[16] = {};
    for (int i = 0; i < 8; ++i) tweak[i] = static_cast<unsigned char>((first_unit + unit) >> (8 * i));
    int n = 0;
    EVP_EncryptUpdate(tweak_ctx, tweak, &n, tweak, 16);
    // Only whole 16-byte blocks are processed; a trailing partial block is left as it is.
    for (std::size_t b = at; b + 16 <= std::min(at + unit_size, data.size()); b += 16) {
      auto* block = reinterpret_cast<unsigned char*>(data.data() + b);
      for (int i = 0; i < 16; ++i) block[i] ^= tweak[i];
      EVP_CipherUpdate(data_ctx, block, &n, block, 16);
      for (int i = 0; i < 16; ++i) block[i] ^= tweak[i];
      // Multiplies the tweak by x for the next block. The 128 bits shift left one place across the
      // bytes, and a bit carried out of byte 15 folds back into byte 0 as 0x87.
      const unsigned char carry = tweak[15] >> 7;
      for (int i = 15; i > 0; --i) tweak[i] = static_cast<unsigned char>((tweak[i] << 1) | (tweak[i - 1] >> 7));
      tweak[0] = static_cast<unsigned char>((tweak[0] << 1) ^ (carry ? 0x87 : 0));
    }
  }
  EVP_CIPHER_CTX_free(data_ctx);
  EVP_CIPHER_CTX_free(tweak_ctx);
}

// The UUID supplies the key material, and start and blocks give the block range the keybag covers.
struct KeybagPlace {
  Uuid uuid;
  std::uint64_t start = 0;
  std::uint64_t blocks = 0;
};

// Decrypts a keybag of the image in place, lets `edit` change it, fixes its
// checksum and encrypts it again, with data units of `unit_size` bytes.
template <typename Edit>
void rewrite_keybag(Buffer& image, const KeybagPlace& place, Edit edit, std::size_t unit_size = 512) {
  // The key is the UUID twice, 32 bytes, which makes xts use AES-128.
  Buffer key(place.uuid.begin(), place.uuid.end());
  key.insert(key.end(), place.uuid.begin(), place.uuid.end());
  const host::MutableBytes bag(image.data() + place.start * kBlock, place.blocks * kBlock);
  // The image's keybags are in 512-byte units.
  xts(key, place.start * (kBlock / 512), 512, bag, false);
  edit(bag);
  // The checksum covers the edited first block only and is stored in its first 8 bytes.
  host::store_le<std::uint64_t>(bag, 0, compute_block_checksum(bag.first(kBlock)));
  // Re-encrypts with the requested unit size. With kBlock units the first unit number is just
  // start, which the block-sized-units case depends on.
  xts(key, place.start * (kBlock / unit_size), unit_size, bag, true);
}

// Every container superblock copy of the image gets `start` and `count` as
// its keylocker range, with its checksum fixed.
void set_keylocker(Buffer& image, std::uint64_t start, std::uint64_t count) {
  // Every 4096-byte block whose magic at 0x20 reads "NXSB" is patched. That covers every
  // superblock copy, so whichever one the open picks carries the new range.
  for (std::size_t at = 0; at + kBlock <= image.size(); at += kBlock) {
    const host::MutableBytes block(image.data() + at, kBlock);
    if (host::as_chars(host::Bytes(block).subspan(0x20, 4)) != "NXSB") continue;
    host::store_le<std::uint64_t>(block, kKeylockerOffset, start);
    host::store_le<std::uint64_t>(block, kKeylockerOffset + 8, count);
    // The checksum is recomputed after both stores, or the copy would fail verification.
    host::store_le<std::uint64_t>(block, 0, compute_block_checksum(block));
  }
}

// Where the image's two keybags are, found through the engine's own parse of
// the container keybag (the unlock test above shows that parse is right).
struct Keybags {
  // Range and UUID of the container keybag, taken from the superblock.
  KeybagPlace container;
  // Range and UUID of volume 0's keybag, left zeroed if no matching entry exists.
  KeybagPlace volume;
  // The container keybag's entries in stored order. DamagedKeybags computes byte offsets from
  // them.
  std::vector<KeybagEntry> container_entries;
};

// Reads the ranges from the undamaged image. The damage cases then reuse them on copies.
Keybags find_keybags(const Buffer& image) {
  const auto container = open_container(image);
  Keybags bags;
  const NxSuperblock& sb = container->superblock();
  bags.container = {sb.uuid, sb.keylocker_start, sb.keylocker_count};
  // The raw, still encrypted blocks of the container keylocker.
  const Buffer raw(image.begin() + static_cast<std::ptrdiff_t>(sb.keylocker_start * kBlock),
                   image.begin() + static_cast<std::ptrdiff_t>((sb.keylocker_start + sb.keylocker_count) * kBlock));
  bags.container_entries = *decrypt_and_parse_keybag(sb.uuid, sb.keylocker_start, kBlock, raw);
  const Uuid& volume_uuid = container->volumes()[0].superblock.uuid;
  // An entry with tag 3 and volume 0's UUID holds that volume's keybag range: the start block at
  // byte 0 of its data, the block count at byte 8. A later match replaces an earlier one.
  for (const KeybagEntry& entry : bags.container_entries) {
    if (entry.uuid == volume_uuid && entry.tag == 3)
      bags.volume = {volume_uuid, host::load_le<std::uint64_t>(entry.key_data, 0),
                     host::load_le<std::uint64_t>(entry.key_data, 8)};
  }
  return bags;
}

// Path -> kind, size and content digest of every entry below "/", leaving out
// the file-system event log, which differs between any two images.
std::map<std::string, std::string> tree(const ApfsVolume& volume, const std::string& path = "/") {
  // Each value joins the kind as a number, the size and the octal mode. Files add the SHA-256 of
  // their contents, or the read error, so unreadable files still compare.
  std::map<std::string, std::string> out;
  const auto entries = volume.list_dir(path);
  EXPECT_TRUE(entries) << path << ": " << (entries ? "" : entries.error().message());
  if (!entries) return out;
  for (const FileEntry& entry : *entries) {
    if (entry.name == ".fseventsd") continue;
    std::string facts = fmt::format("{} {} {:o}", static_cast<int>(entry.kind), entry.size_bytes, entry.mode);
    if (entry.kind == FileKind::file) {
      const auto content = volume.read_file_all(entry.path);
      facts += content ? " " + test::sha256_hex(*content) : " unreadable: " + content.error().message();
    }
    out[entry.path] = facts;
    // Keys are full paths, so merging a subtree never collides with an existing key.
    if (entry.kind == FileKind::directory) out.merge(tree(volume, entry.path));
  }
  return out;
}

// After unlocking, the encrypted image must list and read exactly like the plain case-insensitive
// image.
TEST(UnlockVolume, EncryptedImageReadsLikeThePlainOne) {
  IMAGE_OR_SKIP(encrypted, "dissect-encrypted.bin.gz");
  IMAGE_OR_SKIP(plain, "dissect-case_insensitive.bin.gz");
  const auto container = open_container(encrypted);
  ASSERT_TRUE(container);
  const auto before = container->open_volume(0);
  ASSERT_TRUE(before);
  EXPECT_TRUE((*before)->is_locked());

  // A wrong passphrase changes nothing.
  EXPECT_EQ(container->unlock_volume(0, host::as_bytes("Password")).error(), ApfsError::decryption_failed());
  EXPECT_FALSE(container->summary().volumes[0].is_unlocked);

  ASSERT_TRUE(container->unlock_volume(0, kPassword));
  EXPECT_TRUE(container->summary().volumes[0].is_unlocked);
  EXPECT_TRUE((*before)->is_locked());  // a view keeps the state it was opened with
  const auto unlocked = container->open_volume(0);
  ASSERT_TRUE(unlocked);
  EXPECT_FALSE((*unlocked)->is_locked());

  const auto plain_container = open_container(plain);
  ASSERT_TRUE(plain_container);
  // More than 30 entries ensures the comparison covers a real tree, not two empty maps.
  const auto plain_tree = tree(**plain_container->open_volume(0));
  EXPECT_GT(plain_tree.size(), 30u);
  EXPECT_EQ(tree(**unlocked), plain_tree);

  // A later wrong passphrase keeps the stored key.
  EXPECT_EQ(container->unlock_volume(0, host::as_bytes("")).error(), ApfsError::decryption_failed());
  EXPECT_TRUE(container->summary().volumes[0].is_unlocked);
  // The container has only volume 0, so index 1 reports volume_not_found.
  EXPECT_EQ(container->unlock_volume(1, kPassword).error(), ApfsError::volume_not_found("index 1"));

  // A volume that is not encrypted needs no key and reads no keybag.
  EXPECT_TRUE(plain_container->unlock_volume(0, host::as_bytes("anything")));
}

TEST(UnlockVolume, KeylockerRangesOutsideTheSource) {
  IMAGE_OR_SKIP(original, "dissect-encrypted.bin.gz");
  // The image length in blocks, used for ranges just past and across the end.
  const std::uint64_t blocks = original.size() / kBlock;
  const std::pair<std::uint64_t, std::uint64_t> ranges[] = {
      {0, 1},                             // no keylocker
      {5, 0},                             // no blocks
      {std::uint64_t{1} << 63, 1},        // negative start
      {blocks, 1},                        // just past the end
      {blocks - 1, 2},                    // running past the end
      {(std::uint64_t{1} << 52) + 3, 1},  // start × block size wraps to block 3
  };
  // Each range is written into a fresh copy. Every one must fail as decryption_failed without
  // marking the volume unlocked.
  for (const auto& [start, count] : ranges) {
    SCOPED_TRACE(::testing::Message() << "start " << start << ", count " << count);
    Buffer image = original;
    set_keylocker(image, start, count);
    const auto container = open_container(image);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->unlock_volume(0, kPassword).error(), ApfsError::decryption_failed());
    EXPECT_FALSE(container->summary().volumes[0].is_unlocked);
  }
}

TEST(UnlockVolume, DamagedKeybags) {
  IMAGE_OR_SKIP(original, "dissect-encrypted.bin.gz");
  // The keybag places come from the undamaged image. Each case damages its own copy.
  const Keybags bags = find_keybags(original);
  ASSERT_GT(bags.volume.start, 0u);
  std::size_t range_index = 0;
  // Index of the last tag-3 entry in the container keybag, taken as the volume's range entry.
  for (std::size_t i = 0; i < bags.container_entries.size(); ++i) {
    if (bags.container_entries[i].tag == 3) range_index = i;
  }
  // The (tag, length) list of the first `n` entries, the range entry's tag 3
  // shown as 4.
  const auto tags = [&](std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
      const KeybagEntry& entry = bags.container_entries[i];
      out += fmt::format("{}({}, {})", i == 0 ? "" : ", ", entry.tag == 3 ? 4 : entry.tag, entry.key_data.size());
    }
    return out + "]";
  };
  // Offset of the volume's range entry in the container keybag.
  std::size_t range_offset = 0x30;
  for (std::size_t i = 0; i < range_index; ++i)
    range_offset += (0x18 + bags.container_entries[i].key_data.size() + 15) / 16 * 16;

  struct Case {
    const char* name;
    std::function<void(Buffer&)> damage;
    std::optional<std::string> error;  // none: the unlock still succeeds
  };
  // Wraps an edit of the container keybag into a damage step. unit sets the data unit size for
  // re-encryption.
  const auto container_bag = [&](auto edit, std::size_t unit = 512) {
    return [=](Buffer& image) { rewrite_keybag(image, bags.container, edit, unit); };
  };
  // The same for volume 0's keybag, always re-encrypted in 512-byte units.
  const auto volume_bag = [&](auto edit) { return [=](Buffer& image) { rewrite_keybag(image, bags.volume, edit); }; };
  const std::size_t count = bags.container_entries.size();
  // The edits write into the decrypted keybag. Version is the 16 bits at 0x20, the entry count at
  // 0x22 and the entry-area length at 0x24. The range entry's tag is at +0x10 and its range starts
  // at +0x18.
  const Case cases[] = {
      {"keybag version 1", container_bag([](host::MutableBytes b) { host::store_le<std::uint16_t>(b, 0x20, 1); }),
       fmt::format("Invalid APFS structure: Invalid APFS keybag header (version=1, nkeys={})", count)},
      {"257 entries", container_bag([](host::MutableBytes b) { host::store_le<std::uint16_t>(b, 0x22, 257); }),
       "Invalid APFS structure: Invalid APFS keybag header (version=2, nkeys=257)"},
      {"entry area past the data",
       container_bag([](host::MutableBytes b) { host::store_le<std::uint32_t>(b, 0x24, 0xffffffff); }),
       fmt::format("Invalid APFS structure: Invalid APFS keybag header (version=2, nkeys={})", count)},
      {"no range entry for the volume",
       container_bag([&](host::MutableBytes b) { host::store_le<std::uint16_t>(b, range_offset + 0x10, 4); }),
       fmt::format("Invalid APFS structure: No volume keybag range in container keybag ({} entries, tags: {})", count,
                   tags(count))},
      {"entry list cut short by the entry area", container_bag([&](host::MutableBytes b) {
         // The entry area ends 4 bytes into the range entry's data. The range entry no longer
         // fits, so only the range_index entries before it are parsed.
         host::store_le<std::uint32_t>(b, 0x24, static_cast<std::uint32_t>(range_offset - 0x30 + 0x18 + 4));
       }),
       fmt::format("Invalid APFS structure: No volume keybag range in container keybag ({} entries, tags: {})",
                   range_index, tags(range_index))},
      {"volume keybag range at block 0",
       container_bag([&](host::MutableBytes b) { host::store_le<std::uint64_t>(b, range_offset + 0x18, 0); }),
       ApfsError::decryption_failed().message()},
      {"keybag in block-sized units", container_bag([](host::MutableBytes) {}, kBlock), std::nullopt},
      {"iteration count over the cap", volume_bag([](host::MutableBytes b) {
         // 100,000 iterations (01 86 a0) become 5,000,001 (4c 4b 41).
         const std::array<std::byte, 5> from{std::byte{0x84}, std::byte{3}, std::byte{0x01}, std::byte{0x86},
                                             std::byte{0xa0}};
         // The three bytes after the two-byte prefix hold the iteration count. ASSERT_NE here
         // leaves only this lambda.
         const auto at = std::search(b.begin(), b.end(), from.begin(), from.end());
         ASSERT_NE(at, b.end());
         at[2] = std::byte{0x4c};
         at[3] = std::byte{0x4b};
         at[4] = std::byte{0x41};
       }),
       ApfsError::decryption_failed().message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer image = original;
    c.damage(image);
    const auto container = open_container(image);
    ASSERT_TRUE(container);
    const auto result = container->unlock_volume(0, kPassword);
    // The volume counts as unlocked exactly when the case expects success.
    EXPECT_EQ(container->summary().volumes[0].is_unlocked, !c.error.has_value());
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error().message();
    }
  }
}

}  // namespace
}  // namespace vandrel::core
