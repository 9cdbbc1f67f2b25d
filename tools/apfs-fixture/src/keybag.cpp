/*
 * Builds keybags for the volumes that have a passphrase. For each one, a key derived from the
 * passphrase wraps a key-encryption key, which in turn wraps the volume key, and each wrapped key
 * is packed into nested tag-length-value blobs. The unlock blob goes into a one-block volume
 * keybag. The volume-key blob and the location of that keybag go into one shared container keybag.
 * Each keybag block is sealed as an object, then encrypted in place with XTS keyed by a UUID.
 */
#include "keybag.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "object.h"
#include "uuid.h"
#include "volume.h"

namespace vandrel::fixture {
namespace {

constexpr std::uint32_t kTypeContainerKeybag = 0x6b657973;  // "keys"
constexpr std::uint32_t kTypeVolumeKeybag = 0x72656373;     // "recs"
constexpr std::uint16_t kTagVolumeKey = 2;
constexpr std::uint16_t kTagUnlockRecords = 3;

using Bytes = std::vector<std::uint8_t>;
using Uuid = std::array<std::uint8_t, 16>;

// The length is one byte below 0x80, otherwise 0x81 followed by one byte, so values of up to 255
// bytes are encoded; e.g. 200 bytes give tag, 0x81, 0xC8, data.
Bytes tlv(std::uint8_t tag, const Bytes& value) {
  Bytes out{tag};
  if (value.size() < 0x80) {
    out.push_back(static_cast<std::uint8_t>(value.size()));
  } else {
    out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(value.size()));
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A 16-byte kek selects AES-128 key wrap and any other length AES-256. The output is eight bytes
// longer than the input, and any other count is an error. OpenSSL refuses wrap ciphers in an EVP
// context unless the WRAP_ALLOW flag is set.
std::expected<Bytes, std::string> wrap(const Bytes& kek, const Bytes& plain) {
  const EVP_CIPHER* cipher = kek.size() == 16 ? EVP_aes_128_wrap() : EVP_aes_256_wrap();
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  Bytes out(plain.size() + 8);
  int written = 0;
  if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, kek.data(), nullptr) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &written, plain.data(), static_cast<int>(plain.size())) != 1 ||
      static_cast<std::size_t>(written) != out.size())
    return std::unexpected(std::string("AES key wrap failed"));
  return out;
}

// XTS-AES-128 with the UUID as both halves, over 512-byte units. OpenSSL's
// XTS refuses equal halves, so the mode is built on its ECB here.
std::expected<void, std::string> encrypt_keybag(host::MutableBytes block, const Uuid& uuid, std::uint64_t paddr) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, uuid.data(), nullptr) != 1)
    return std::unexpected(std::string("AES key setup failed"));
  // With padding off, each 16-byte update returns its 16 bytes at once.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  auto* data = reinterpret_cast<unsigned char*>(block.data());
  int n = 0;
  for (std::size_t unit = 0; unit < block.size() / 512; ++unit) {
    unsigned char tweak[16] = {};
    // Units are numbered across the whole image, counting from block paddr's first unit; e.g. with
    // eight units a block, paddr 3 starts at unit 24.
    const std::uint64_t number = paddr * (kBlockSize / 512) + unit;
    for (int i = 0; i < 8; ++i) tweak[i] = static_cast<unsigned char>(number >> (8 * i));
    // The tweak is encrypted with the same key, because both halves are the UUID.
    EVP_EncryptUpdate(ctx.get(), tweak, &n, tweak, 16);
    // Each 16-byte block is XORed with the tweak, encrypted and XORed again. The tweak is then
    // multiplied by x in GF(2^128): it is shifted left across its little-endian bytes, and a carry
    // out of the top bit is folded back in as 0x87.
    for (std::size_t at = unit * 512; at < (unit + 1) * 512; at += 16) {
      for (int i = 0; i < 16; ++i) data[at + i] ^= tweak[i];
      EVP_EncryptUpdate(ctx.get(), data + at, &n, data + at, 16);
      for (int i = 0; i < 16; ++i) data[at + i] ^= tweak[i];
      const unsigned char carry = tweak[15] >> 7;
      for (int i = 15; i > 0; --i) tweak[i] = static_cast<unsigned char>((tweak[i] << 1) | (tweak[i - 1] >> 7));
      tweak[0] = static_cast<unsigned char>((tweak[0] << 1) ^ (carry != 0 ? 0x87 : 0));
    }
  }
  return {};
}

struct Entry {
  Uuid uuid{};
  std::uint16_t tag = 0;
  Bytes data;
};

// Entries start at 0x30. Each holds a 16-byte UUID, a tag at +0x10, a data length at +0x12 and
// data at +0x18, padded to a multiple of 16; e.g. 40 data bytes take (24+40+15)/16*16 = 64. The
// count and total length are stored after the loop, once known. Sealing comes before encryption,
// so the checksum covers the plaintext.
std::expected<void, std::string> write_keybag(Image& image, std::uint64_t paddr, std::uint32_t type,
                                              const Uuid& key_uuid, const std::vector<Entry>& entries) {
  auto block = image.block(paddr);
  put_object_header(block, paddr, 1, type, 0);
  std::size_t at = 0x30;
  for (const Entry& entry : entries) {
    const std::size_t step = (0x18 + entry.data.size() + 15) / 16 * 16;
    if (at + step > block.size()) return std::unexpected(std::string("keybag entries do not fit one block"));
    std::copy(entry.uuid.begin(), entry.uuid.end(), reinterpret_cast<std::uint8_t*>(block.data()) + at);
    host::store_le<std::uint16_t>(block, at + 0x10, entry.tag);
    host::store_le<std::uint16_t>(block, at + 0x12, static_cast<std::uint16_t>(entry.data.size()));
    std::copy(entry.data.begin(), entry.data.end(), reinterpret_cast<std::uint8_t*>(block.data()) + at + 0x18);
    at += step;
  }
  host::store_le<std::uint16_t>(block, 0x20, 2);
  host::store_le<std::uint16_t>(block, 0x22, static_cast<std::uint16_t>(entries.size()));
  host::store_le<std::uint32_t>(block, 0x24, static_cast<std::uint32_t>(at - 0x30));
  seal_object(block);
  return encrypt_keybag(block, key_uuid, paddr);
}

// Gives the shortest big-endian form, keeping at least one byte; e.g. 0 gives {0} and 0x100 gives
// {1, 0}.
Bytes big_endian(std::uint32_t value) {
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty() || (value >> shift) != 0 || shift == 0) out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return out;
}

}  // namespace

std::expected<KeylockerRange, std::string> build_keybags(Image& image, const ContainerSpec& spec,
                                                         const Uuid& container_uuid) {
  std::vector<Entry> container_entries;
  for (std::size_t i = 0; i < spec.volumes.size(); ++i) {
    const VolumeSpec& volume = spec.volumes[i];
    if (volume.passphrase.empty()) continue;
    if (volume.key.size() != 32 && volume.key.size() != 64)
      return std::unexpected(std::string("a passphrase volume needs a 32- or 64-byte key"));
    const Uuid uuid = volume_uuid(spec.seed, static_cast<std::uint32_t>(i));
    const Uuid kek_uuid = make_uuid(spec.seed * 1000 + 500 + i);
    // The key-encryption key and the salt derive from the seed.
    Bytes kek(32);
    for (std::size_t b = 0; b < kek.size(); ++b) kek[b] = static_cast<std::uint8_t>(b * 29 + i * 7 + spec.seed);
    // Without a salt in the spec, the 16 bytes of the kek UUID serve as the salt.
    const Bytes salt = volume.salt.empty() ? Bytes(kek_uuid.begin(), kek_uuid.end()) : bytes_of(volume.salt);
    Bytes derived(32);
    // PBKDF2-HMAC-SHA256 turns the passphrase and salt into a 32-byte key, which wraps the kek;
    // the kek wraps the volume key. Unlocking runs this chain backwards.
    if (PKCS5_PBKDF2_HMAC(volume.passphrase.data(), static_cast<int>(volume.passphrase.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(volume.iterations), EVP_sha256(), 32,
                          derived.data()) != 1)
      return std::unexpected(std::string("PBKDF2 failed"));
    auto wrapped_kek = wrap(derived, kek);
    auto wrapped_vek = wrap(kek, bytes_of(volume.key));
    if (!wrapped_kek || !wrapped_vek) return std::unexpected(std::string("AES key wrap failed"));

    const Bytes flags(8, 0);
    // Both blobs nest the same way: an outer 0x30 element holding a 0x80 element and a 0xa3
    // element of fields. Only the kek blob adds the iteration count and the salt, which are needed
    // to derive the passphrase key again.
    const Bytes kek_blob = tlv(
        0x30,
        concat({tlv(0x80, {0}), tlv(0xa3, concat({tlv(0x80, {0}), tlv(0x81, Bytes(kek_uuid.begin(), kek_uuid.end())),
                                                  tlv(0x82, flags), tlv(0x83, *wrapped_kek),
                                                  tlv(0x84, big_endian(volume.iterations)), tlv(0x85, salt)}))}));
    const Bytes vek_blob =
        tlv(0x30, concat({tlv(0x80, {0}), tlv(0xa3, concat({tlv(0x80, {0}), tlv(0x81, Bytes(uuid.begin(), uuid.end())),
                                                            tlv(0x82, flags), tlv(0x83, *wrapped_vek)}))}));
    // The volume keybag is encrypted under the volume UUID; the container keybag below uses the
    // container UUID.
    const std::uint64_t volume_bag = image.allocate(1);
    if (auto ok = write_keybag(image, volume_bag, kTypeVolumeKeybag, uuid, {{kek_uuid, kTagUnlockRecords, kek_blob}});
        !ok)
      return std::unexpected(ok.error());
    // Tells the container where the volume keybag is, in 16 bytes: the block address
    // little-endian, then a count of 1 in byte 8.
    Bytes range(16);
    for (int b = 0; b < 8; ++b) range[b] = static_cast<std::uint8_t>(volume_bag >> (8 * b));
    range[8] = 1;
    container_entries.push_back({uuid, kTagVolumeKey, vek_blob});
    container_entries.push_back({uuid, kTagUnlockRecords, range});
  }
  // With no passphrase volume, no container keybag block is allocated and a default KeylockerRange
  // is returned.
  if (container_entries.empty()) return KeylockerRange{};
  const std::uint64_t paddr = image.allocate(1);
  if (auto ok = write_keybag(image, paddr, kTypeContainerKeybag, container_uuid, container_entries); !ok)
    return std::unexpected(ok.error());
  return KeylockerRange{paddr, 1};
}

}  // namespace vandrel::fixture
