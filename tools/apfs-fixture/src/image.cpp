/*
 * Holds the container image while it is built. Block numbers come from a forward-only allocator
 * that records skipped ranges as free. Metadata blocks live in a map and are created zero-filled
 * when first touched. File data is kept as runs that point into their content, not as copies.
 * write_to places the metadata blocks at their offsets, streams each run through a reused 1 MiB
 * buffer (AES-XTS over 512-byte units for runs with a key, plain chunks that are all zero left
 * unwritten), then sets the file length so unwritten ranges stay holes.
 */
#include "image.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/evp.h>

#include <memory>

#include "vandrel/host/os_error.h"

namespace vandrel::fixture {

// No check or reuse: allocate(0) returns the current end and hands nothing out.
std::uint64_t Image::allocate(std::uint64_t count) {
  const std::uint64_t first = next_;
  next_ += count;
  return first;
}

// Targets at or below next_ are ignored, so the allocator only moves forward; e.g. next_ 10 and
// skip_to(16) record [10,16), and the next allocate starts at 16.
void Image::skip_to(std::uint64_t block) {
  if (block > next_) {
    skipped_.emplace_back(next_, block);
    next_ = block;
  }
}

// Linear in the number of skipped ranges; anything at or past next_ counts as free.
bool Image::in_use(std::uint64_t block) const {
  if (block >= next_) return false;
  for (const auto& [first, end] : skipped_)
    if (block >= first && block < end) return false;
  return true;
}

// The recorded ranges never overlap, because each starts at the next_ of its time and next_ only
// grows, so plain summing is exact.
std::uint64_t Image::skipped_blocks() const {
  std::uint64_t total = 0;
  for (const auto& [first, end] : skipped_) total += end - first;
  return total;
}

// operator[] inserts an empty buffer for a new number; the resize gives it kBlockSize zero bytes,
// and later calls return the same storage with earlier writes intact.
host::MutableBytes Image::block(std::uint64_t number) {
  auto& bytes = blocks_[number];
  if (bytes.empty()) bytes.resize(kBlockSize);
  return bytes;
}

// Loops because pwrite may write fewer bytes than asked. EINTR retries the same call, and a
// zero-byte write is returned as an error so the loop cannot spin.
std::expected<void, std::string> write_all_at(int fd, const void* data, std::size_t length, std::uint64_t offset) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::pwrite(fd, at, length, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(host::os_error_text(errno));
    }
    if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
    at += written;
    length -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

std::expected<void, std::string> xts_encrypt(const std::string& key, std::uint64_t first_unit, char* data,
                                             std::size_t length) {
  // An XTS key is two AES keys, so the length picks the variant: 64 bytes for AES-256, 32 for
  // AES-128.
  const EVP_CIPHER* cipher = key.size() == 64 ? EVP_aes_256_xts() : key.size() == 32 ? EVP_aes_128_xts() : nullptr;
  if (cipher == nullptr) return std::unexpected(std::string("an XTS key is 32 or 64 bytes"));
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // Each whole 512-byte unit gets its own tweak: the unit number in the first eight bytes,
  // little-endian, the rest zero; e.g. first_unit 40 and at 1024 give unit 42. Bytes after the
  // last whole unit are not touched.
  for (std::size_t at = 0; at + 512 <= length; at += 512) {
    unsigned char tweak[16] = {};
    const std::uint64_t unit = first_unit + at / 512;
    for (int i = 0; i < 8; ++i) tweak[i] = static_cast<unsigned char>(unit >> (8 * i));
    int written = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(data + at);
    // Initialising again for each unit is what installs the new tweak.
    if (EVP_EncryptInit_ex(context.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), tweak) !=
            1 ||
        EVP_EncryptUpdate(context.get(), bytes, &written, bytes, 512) != 1)
      return std::unexpected(std::string("AES-XTS encryption failed"));
  }
  return {};
}

std::expected<void, std::string> Image::write_to(int fd, std::uint64_t base_offset) const {
  // Blocks numbered at or past block_count_ are not written, so set_block_count bounds the
  // metadata that reaches the file.
  for (const auto& [number, bytes] : blocks_) {
    if (number >= block_count_) continue;
    if (auto ok = write_all_at(fd, bytes.data(), bytes.size(), base_offset + number * kBlockSize); !ok) return ok;
  }
  // The buffer size is a multiple of 512, so every chunk of a run starts on a unit boundary and
  // done / 512 counts whole units.
  std::vector<char> chunk(1 << 20);
  for (const auto& run : data_) {
    for (std::uint64_t done = 0; done < run.length_bytes; done += chunk.size()) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), run.length_bytes - done));
      run.content->read(run.content_offset + done, chunk.data(), take);
      if (!run.key.empty()) {
        // Whole units: the run's last block is allocated in full.
        const std::size_t units = (take + 511) / 512;
        // Zeros the tail up to the unit boundary so no stale buffer bytes get encrypted; e.g. take
        // 700 gives 2 units, with bytes 700 to 1023 cleared.
        std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(take),
                  chunk.begin() + static_cast<std::ptrdiff_t>(units * 512), '\0');
        if (auto ok = xts_encrypt(run.key, run.first_unit + done / 512, chunk.data(), units * 512); !ok) return ok;
        if (auto ok = write_all_at(fd, chunk.data(), units * 512, base_offset + run.first_block * kBlockSize + done);
            !ok)
          return ok;
        continue;
      }
      const bool all_zero =
          std::all_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take), [](char c) { return c == 0; });
      // Plain zero chunks can be skipped because the ftruncate below leaves those ranges as holes
      // that read back as zeros. Encrypted chunks are always written, since encrypted zeros are
      // not zero.
      if (all_zero) continue;
      if (auto ok = write_all_at(fd, chunk.data(), take, base_offset + run.first_block * kBlockSize + done); !ok)
        return ok;
    }
  }
  // The length is base_offset plus block_count_ blocks. This extends the file over trailing
  // unwritten blocks and cuts off anything beyond them.
  if (::ftruncate(fd, static_cast<off_t>(base_offset + size_bytes())) != 0)
    return std::unexpected(host::os_error_text(errno));
  return {};
}

}  // namespace vandrel::fixture
