/*
 * Decrypts container and volume keybags and reads their entries. It then turns a passphrase into a
 * volume encryption key. The passphrase goes through PBKDF2 into a key-encrypting key, unwrapped
 * from a volume-keybag record. That key unwraps a volume key held in the container keybag. Each
 * candidate key derived from the result is passed to the caller's check, and the first one
 * accepted is returned. Secrets are wiped as soon as each stage is done with them.
 */
#include "vandrel/core/crypto/keybag.h"

#include <algorithm>
#include <optional>

#include "vandrel/core/crypto/der.h"
#include "vandrel/core/crypto/key_derivation.h"
#include "vandrel/core/format/checksum.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/secure_zeroize.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

constexpr std::size_t kHeaderSize = 0x30;
constexpr std::size_t kEntryHeaderSize = 0x18;
constexpr std::uint16_t kKeybagVersion = 2;
constexpr std::uint16_t kMaxEntries = 256;
constexpr std::size_t kDerivedKeySize = 32;
constexpr std::size_t kShortVolumeKey = 16;

// Entries start right after the header and each begins with a 24-byte header: a 16-byte UUID, a
// tag at 0x10 and a key length at 0x12. Reading stops early, keeping what was read, when an entry
// would run past `area_end`.
std::vector<KeybagEntry> read_entries(host::Bytes data, std::size_t count, std::size_t area_end) {
  std::vector<KeybagEntry> entries;
  std::size_t at = kHeaderSize;
  while (entries.size() < count) {
    // `at` never exceeds `area_end`, because the test before each advance ensures it. So these
    // subtractions cannot wrap.
    if (area_end - at < kEntryHeaderSize) break;
    const std::size_t length = host::load_le<std::uint16_t>(data, at + 0x12);
    if (area_end - at - kEntryHeaderSize < length) break;
    KeybagEntry entry;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), entry.uuid.size(), entry.uuid.begin());
    entry.tag = host::load_le<std::uint16_t>(data, at + 0x10);
    const host::Bytes key = data.subspan(at + kEntryHeaderSize, length);
    entry.key_data.assign(key.begin(), key.end());
    entries.push_back(std::move(entry));
    // The entry's 24 + length bytes, rounded up to 16; may step past the end,
    // which the next round's test catches.
    const std::size_t step = (kEntryHeaderSize + length + 15) / 16 * 16;
    if (area_end - at < step) break;
    at += step;
  }
  return entries;
}

// A 16-byte volume key's XTS tweak half is the head of a SHA-256 digest: of
// the key alone, or of the key followed by a UUID.
std::optional<VolumeCryptoKey> extend_short_key(const SecretBytes& key, std::optional<host::Bytes> uuid) {
  Sha256Digest digest = uuid ? sha256({key.span(), *uuid}) : sha256({key.span()});
  std::array<std::byte, 2 * kShortVolumeKey> raw;
  std::copy_n(key.data(), kShortVolumeKey, raw.begin());
  std::copy_n(digest.begin(), kShortVolumeKey, raw.begin() + kShortVolumeKey);
  host::secure_zeroize(digest);
  auto built = VolumeCryptoKey::from_bytes(raw);  // wipes `raw`
  if (!built) return std::nullopt;
  return *std::move(built);
}

// The keys an unwrapped volume key may stand for, in the order they are tried.
std::vector<VolumeCryptoKey> candidate_keys(SecretBytes& unwrapped, const ParsedVekBlob& blob,
                                            const Uuid& volume_uuid) {
  std::vector<VolumeCryptoKey> keys;
  // A 16-byte key is tried with up to three salts: none, then the blob's UUID, then the volume
  // UUID. The volume UUID is added only if it differs from the blob's UUID, so the same candidate
  // is not derived twice.
  if (unwrapped.size() == kShortVolumeKey) {
    std::vector<std::optional<host::Bytes>> salts{std::nullopt};
    if (blob.uuid) salts.emplace_back(*blob.uuid);
    if (!blob.uuid || !std::equal(blob.uuid->begin(), blob.uuid->end(), volume_uuid.begin()))
      salts.emplace_back(host::Bytes(volume_uuid));
    for (const auto& salt : salts) {
      if (auto key = extend_short_key(unwrapped, salt)) keys.push_back(*std::move(key));
    }
  } else if (unwrapped.size() == 32 || unwrapped.size() == 64) {
    if (auto key = VolumeCryptoKey::from_bytes(unwrapped.span())) keys.push_back(*std::move(key));
  }
  // The unwrapped secret is wiped here, whatever the outcome, because the candidates hold their
  // own copies.
  unwrapped.clear();
  return keys;
}

}  // namespace

// The block is decrypted with AES-128-XTS, using the UUID as both data key and tweak key. The
// first attempt numbers whole blocks from `start_block`, and it is kept only if the first block's
// checksum then verifies. Otherwise the block is decrypted in kXtsDataUnitSize units numbered from
// the scaled block number. For example, a block size eight times the unit size puts block 100 at
// unit 800.
ApfsResult<std::vector<KeybagEntry>> decrypt_and_parse_keybag(const Uuid& uuid, std::uint64_t start_block,
                                                              std::uint64_t block_size, host::Buffer data) {
  if (data.size() < kHeaderSize) return corrupt("Keybag block too short");
  const host::Bytes key(uuid);
  // The first attempt works on a copy, so a failed checksum still leaves the encrypted bytes for
  // the fallback.
  host::Buffer copy = data;
  if (aes128_xts_decrypt_units(key, key, start_block, block_size, copy).has_value() &&
      block_checksum_valid(host::Bytes(copy).first(std::min<std::size_t>(copy.size(), block_size)))) {
    data = std::move(copy);
  } else {
    const std::uint64_t first_unit = host::saturating_mul(start_block, block_size / kXtsDataUnitSize);
    VANDREL_TRY_VOID(aes128_xts_decrypt_units(key, key, first_unit, kXtsDataUnitSize, data));
  }
  const auto version = host::load_le<std::uint16_t>(data, 0x20);
  const auto count = host::load_le<std::uint16_t>(data, 0x22);
  const auto area = host::load_le<std::uint32_t>(data, 0x24);
  // The entry area must fit in the block after the header, and at most kMaxEntries entries are
  // accepted.
  if (version != kKeybagVersion || count > kMaxEntries || area > data.size() - kHeaderSize)
    return corrupt("Invalid APFS keybag header (version={}, nkeys={})", version, count);
  return read_entries(data, count, kHeaderSize + area);
}

ApfsResult<VolumeCryptoKey> unlock_volume_key(const Uuid& volume_uuid,
                                              const std::vector<KeybagEntry>& container_entries,
                                              const std::vector<KeybagEntry>& volume_entries, host::Bytes passphrase,
                                              const VolumeKeyCheck& check) {
  std::vector<ParsedVekBlob> volume_keys;
  // Only volume-key entries for this volume are gathered. Blobs that fail to parse are dropped
  // rather than failing the unlock.
  for (const KeybagEntry& entry : container_entries) {
    if (entry.uuid != volume_uuid || entry.tag != kKeybagTagVolumeKey) continue;
    if (auto blob = parse_vek_der(entry.key_data)) volume_keys.push_back(*blob);
  }
  std::vector<ParsedKekBlob> kek_blobs;
  for (const KeybagEntry& entry : volume_entries) {
    if (entry.tag != kKeybagTagUnlockRecords) continue;
    if (auto blob = parse_kek_der(entry.key_data)) kek_blobs.push_back(*blob);
  }
  // Without at least one blob of each kind, no key can be reached.
  if (volume_keys.empty() || kek_blobs.empty()) return std::unexpected(ApfsError::decryption_failed());

  // Blob processing is limited in two ways: a shared iteration budget and a cap on the number of
  // blobs tried. A blob over the per-blob limit or the remaining budget is skipped without
  // counting as tried. For example, with 300000 left, a 200000-iteration blob runs and leaves
  // 100000. A following 150000-iteration blob is then skipped.
  std::size_t tried = 0;
  std::uint64_t budget = kMaxUnlockIterations;
  for (const ParsedKekBlob& blob : kek_blobs) {
    if (blob.iterations > kMaxKekIterations || blob.iterations > budget) continue;
    if (tried == kMaxKekBlobsTried) break;
    ++tried;
    budget -= blob.iterations;

    SecretBytes derived(kDerivedKeySize);
    // A PBKDF2 failure ends the whole unlock, while a failed unwrap only moves on to the next
    // blob.
    VANDREL_TRY_VOID(pbkdf2_hmac_sha256(passphrase, blob.salt, blob.iterations, derived.span()));
    auto kek = rfc3394_aes_unwrap(derived.span(), blob.wrapped);
    derived.clear();
    // A wrong passphrase usually shows up here, as an unwrap whose check register does not match.
    if (!kek) continue;
    for (const ParsedVekBlob& wrapped : volume_keys) {
      auto unwrapped = rfc3394_aes_unwrap(kek->span(), wrapped.wrapped);
      if (!unwrapped) continue;
      for (VolumeCryptoKey& key : candidate_keys(*unwrapped, wrapped, volume_uuid)) {
        // An error from the check propagates, and the first candidate the check accepts is
        // returned.
        if (VANDREL_TRY(check(key))) return std::move(key);
      }
    }
  }
  return std::unexpected(ApfsError::decryption_failed());
}

}  // namespace vandrel::core
