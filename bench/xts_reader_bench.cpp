// The reference for a whole encrypted file read (bench/crypto_bench.sh): a
// plain reader that preads the file's extents from the image 1 MiB at a time,
// decrypts each 512-byte unit with OpenSSL's EVP AES-XTS and writes the bytes
// to standard output. It knows nothing of APFS: the extents come on the
// command line, as `vprobe stat` reports them.
// usage: xts_reader_bench IMAGE SIZE BLOCK_SIZE PHYS:LENGTH:CRYPTO_ID... < KEY_HEX
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kUnit = 512;
constexpr std::size_t kChunk = std::size_t{1} << 20;

struct Extent {
  std::uint64_t phys = 0;
  std::uint64_t length = 0;
  std::uint64_t crypto_id = 0;
};

// Repeats write until every byte is out, since write may take only part of the buffer; a zero or
// negative return ends it with false.
bool write_all(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(STDOUT_FILENO, data, size);
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

int fail(const char* text) {
  std::fprintf(stderr, "xts_reader_bench: %s\n", text);
  return 1;
}

}  // namespace

// Reads the hex key from standard input, then decrypts each extent chunk by chunk and writes at
// most SIZE bytes in total; any failure returns exit status 1 through fail.
int main(int argc, char** argv) {
  if (argc < 4) return fail("usage: xts_reader_bench IMAGE SIZE BLOCK_SIZE PHYS:LENGTH:CRYPTO_ID... < KEY_HEX");
  std::string hex;
  std::cin >> hex;
  std::vector<unsigned char> key;
  // Each two hex characters make one key byte; an odd last character is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    key.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  // The XTS key holds two AES keys, so 64 bytes select AES-256 and 32 bytes AES-128.
  const EVP_CIPHER* cipher = key.size() == 64 ? EVP_aes_256_xts() : key.size() == 32 ? EVP_aes_128_xts() : nullptr;
  if (cipher == nullptr) return fail("the key must be 32 or 64 bytes in hex");
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) return fail("cannot open the image");
  std::uint64_t left = std::stoull(argv[2]);
  const std::uint64_t block_size = std::stoull(argv[3]);
  std::vector<Extent> extents;
  for (int i = 4; i < argc; ++i) {
    Extent e;
    if (std::sscanf(argv[i], "%" SCNu64 ":%" SCNu64 ":%" SCNu64, &e.phys, &e.length, &e.crypto_id) != 3)
      return fail("bad extent");
    extents.push_back(e);
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Sets the cipher and key once; each unit below changes only the tweak.
  if (EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr) != 1) return fail("EVP init failed");
  std::vector<unsigned char> in(kChunk);
  std::vector<unsigned char> out(kChunk);
  for (const Extent& extent : extents) {
    // A crypto_id with any bit set besides 4 is the tweak's starting block; otherwise the extent's
    // physical block is used.
    const std::uint64_t base = (extent.crypto_id & ~std::uint64_t{4}) != 0 ? extent.crypto_id : extent.phys;
    for (std::uint64_t at = 0; at < extent.length && left > 0; at += kChunk) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, extent.length - at));
      if (::pread(fd, in.data(), take, static_cast<off_t>(extent.phys * block_size + at)) != static_cast<ssize_t>(take))
        return fail("short read");
      for (std::size_t unit = 0; unit < take; unit += kUnit) {
        unsigned char tweak[16] = {};
        // Unit number as counted from the tweak base. For example, with block_size 4096, base 100,
        // at 0 and unit 1024, it is 100 * 8 + 2 = 802.
        std::uint64_t number = base * (block_size / kUnit) + (at + unit) / kUnit;
        // The tweak is the unit number in little-endian order in its first 8 bytes, with the rest
        // zero.
        for (int b = 0; b < 8; ++b) tweak[b] = static_cast<unsigned char>(number >> (8 * b));
        int produced = 0;
        if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, tweak) != 1 ||
            EVP_DecryptUpdate(ctx, out.data() + unit, &produced, in.data() + unit, static_cast<int>(kUnit)) != 1)
          return fail("EVP decrypt failed");
      }
      // Only the bytes still owed to SIZE are written, so the tail of the last extent past the
      // file's end is dropped.
      const std::size_t give = static_cast<std::size_t>(std::min<std::uint64_t>(take, left));
      if (!write_all(out.data(), give)) return fail("cannot write to standard output");
      left -= give;
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  ::close(fd);
  // Nonzero exit when the extents hold fewer bytes than SIZE.
  return left == 0 ? 0 : fail("the extents end before the size");
}
