#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "vandrel/core/base/error.h"
#include "vandrel/core/crypto/crypto.h"
#include "vandrel/core/format/nx_superblock.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

// Keybags are read with at most this many blocks each.
inline constexpr std::uint64_t kMaxKeybagBlocks = 64;
// A key-encryption blob asking for more PBKDF2 iterations than this is skipped.
inline constexpr std::uint32_t kMaxKekIterations = 5'000'000;
// One unlock attempt derives from at most this many key-encryption blobs, and
// spends at most this many PBKDF2 iterations in all, so a crafted keybag
// cannot hold a worker for minutes.
inline constexpr std::size_t kMaxKekBlobsTried = 16;
inline constexpr std::uint64_t kMaxUnlockIterations = 4 * std::uint64_t{kMaxKekIterations};

// Entry tags of the two keybags.
inline constexpr std::uint16_t kKeybagTagVolumeKey = 2;      // container: wrapped volume key
inline constexpr std::uint16_t kKeybagTagUnlockRecords = 3;  // container: volume keybag range; volume: wrapped KEK

struct KeybagEntry {
  host::Buffer key_data;
  Uuid uuid{};
  std::uint16_t tag = 0;
};

// Decrypts a keybag read from `start_block` onwards (AES-128-XTS, `uuid` as
// both keys): with one data unit per block when the first block then passes
// its checksum, else with 512-byte units and no check. Checks the header
// (version 2, at most 256 entries, the entry area inside the data); an entry
// that would cross the end of the entry area ends the list quietly.
[[nodiscard]] ApfsResult<std::vector<KeybagEntry>> decrypt_and_parse_keybag(const Uuid& uuid, std::uint64_t start_block,
                                                                            std::uint64_t block_size,
                                                                            host::Buffer data);

// Tells whether a candidate key really is the volume's: true keeps it, false
// moves on to the next candidate, an error ends the unlock with that error.
using VolumeKeyCheck = std::function<ApfsResult<bool>(const VolumeCryptoKey& key)>;

// Derives a key-encryption key from the passphrase for each usable wrapped
// KEK of the volume keybag in turn, unwraps it, and with it each usable
// wrapped volume key of the container keybag; the first key that `check`
// accepts is the result. A 16-byte volume key becomes AES-128-XTS with a
// tweak key taken from a SHA-256 digest: of the key alone, else of the key
// and its blob's UUID, else of the key and the volume's UUID, whichever the
// check accepts. DecryptionFailed when nothing works. Every derived or
// unwrapped key not kept is wiped, failures included.
[[nodiscard]] ApfsResult<VolumeCryptoKey> unlock_volume_key(const Uuid& volume_uuid,
                                                            const std::vector<KeybagEntry>& container_entries,
                                                            const std::vector<KeybagEntry>& volume_entries,
                                                            host::Bytes passphrase, const VolumeKeyCheck& check);

}  // namespace vandrel::core
