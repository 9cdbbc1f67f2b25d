// Decoders of compressed and encrypted file data, each beside a reference
// measured in the same run: our XTS against OpenSSL's own AES-XTS, zlib chunks
// through our decmpfs path against libdeflate called directly, and LZFSE and
// LZVN decoding of the shared compression vectors (reported in bytes/s of
// output). The fixtures come from ../shared/fixtures beside the project, or
// from VANDREL_FIXTURES.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "vandrel/core/crypto/crypto.h"
#include "vandrel/core/codec/decmpfs.h"
#include "vandrel/core/codec/lzfse.h"
#include "vandrel/core/codec/lzvn.h"

namespace {

namespace fs = std::filesystem;
using vandrel::host::Buffer;

// VANDREL_FIXTURES wins when it is set and not empty. Otherwise the folder is found three levels
// above the path the compiler recorded for this source, then shared/fixtures.
fs::path fixtures_dir() {
  if (const char* env = std::getenv("VANDREL_FIXTURES"); env != nullptr && *env != '\0') return env;
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "fixtures";
}

Buffer read_fixture(const std::string& relative) {
  // A missing or unreadable file yields an empty buffer, which each benchmark treats as a missing
  // fixture.
  std::ifstream in(fixtures_dir() / relative, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Buffer out(chars.size());
  std::memcpy(out.data(), chars.data(), chars.size());
  return out;
}

void BM_LzfseDecode(benchmark::State& state, const char* name, std::size_t size) {
  const Buffer encoded = read_fixture(std::string("compression/") + name);
  if (encoded.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  // The output is sized to the decoded length passed with each capture and reused on every
  // iteration, so allocation stays outside the timed loop.
  Buffer out(size);
  for (auto _ : state) {
    auto result = vandrel::core::decompress_lzfse_into(encoded, out);
    if (!result) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(out.data());
  }
  // Bytes are counted on the output side, so the reported rate is decoded bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK_CAPTURE(BM_LzfseDecode, text_4m, "text_4m.lzfse", 4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LzfseDecode, mixed_200k, "mixed_200k.lzfse", 200000)->Unit(benchmark::kMicrosecond);

void BM_LzvnDecode(benchmark::State& state, const char* name, std::size_t size) {
  const Buffer encoded = read_fixture(std::string("compression/") + name);
  if (encoded.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  Buffer out(size);
  for (auto _ : state) {
    auto result = vandrel::core::decode_lzvn_into(encoded, out, 0);
    if (!result) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK_CAPTURE(BM_LzvnDecode, text_300k, "text_300k.lzvn", 300000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LzvnDecode, mixed_200k, "mixed_200k.lzvn", 200000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LzvnDecode, zeros_1m, "zeros_1m.lzvn", 1 << 20)->Unit(benchmark::kMicrosecond);

// One iteration covers 1 MiB, which is 2048 units of 512 bytes.
constexpr std::size_t kXtsBytes = 1 << 20;

Buffer random_buffer(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Buffer out(size);
  for (auto& b : out) b = static_cast<std::byte>(random());
  return out;
}

// 1 MiB of 512-byte units through our XTS (one call for the whole run).
void BM_XtsDecrypt(benchmark::State& state, std::size_t key_size) {
  // An XTS key is two AES keys, so 32 bytes select AES-128 and 64 bytes select AES-256.
  Buffer raw = random_buffer(key_size, 1);
  const auto key = vandrel::core::VolumeCryptoKey::from_bytes(raw);
  Buffer data = random_buffer(kXtsBytes, 2);
  std::uint64_t unit = 0;
  for (auto _ : state) {
    // Decryption runs in place over the same buffer. The starting unit moves on by 2048 each
    // iteration, so every run uses new tweaks.
    auto result = key->decrypt_units(unit, data);
    if (!result) state.SkipWithError(result.error().message().c_str());
    unit += kXtsBytes / 512;
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kXtsBytes));
}
BENCHMARK_CAPTURE(BM_XtsDecrypt, aes128, 32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_XtsDecrypt, aes256, 64)->Unit(benchmark::kMicrosecond);

// The same through OpenSSL's own XTS: one data unit per call, a new tweak each.
void BM_OpenSslXtsDecrypt(benchmark::State& state, std::size_t key_size) {
  const Buffer key = random_buffer(key_size, 1);
  Buffer data = random_buffer(kXtsBytes, 2);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The key size picks the cipher, matching the two captures below.
  const EVP_CIPHER* cipher = key_size == 32 ? EVP_aes_128_xts() : EVP_aes_256_xts();
  // The key is set once. Only the IV is replaced for each unit below.
  EVP_DecryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  std::uint64_t unit = 0;
  for (auto _ : state) {
    for (std::size_t off = 0; off < kXtsBytes; off += 512, ++unit) {
      unsigned char iv[16] = {};
      // The tweak is the unit number in the first 8 bytes, in host byte order, with the other 8
      // bytes zero.
      std::memcpy(iv, &unit, 8);
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
      int written = 0;
      auto* p = reinterpret_cast<unsigned char*>(data.data() + off);
      // Each update decrypts one 512-byte unit in place.
      EVP_DecryptUpdate(ctx, p, &written, p, 512);
    }
    benchmark::DoNotOptimize(data.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kXtsBytes));
}
BENCHMARK_CAPTURE(BM_OpenSslXtsDecrypt, aes128, 32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenSslXtsDecrypt, aes256, 64)->Unit(benchmark::kMicrosecond);

// 4 MiB of text (decoded from text_4m.lzfse) as a type 4 resource fork of
// 64 KiB zlib chunks, with the chunks themselves for the reference.
struct ZlibFile {
  // plain is the decoded text, chunks holds each 64 KiB slice of it compressed on its own, fork is
  // the resource fork built from them, and decmpfs is the 16-byte header that points at that fork.
  Buffer plain;
  std::vector<Buffer> chunks;
  Buffer fork;
  Buffer decmpfs;
};

const ZlibFile& zlib_file() {
  // Built once on first use and shared by both zlib benchmarks, so both decode the same chunks.
  static const ZlibFile file = [] {
    ZlibFile f;
    f.plain.resize(4 << 20);
    // If the fixture cannot be decoded, plain is emptied. No chunks are then made, and both
    // benchmarks skip.
    if (!vandrel::core::decompress_lzfse_into(read_fixture("compression/text_4m.lzfse"), f.plain)) f.plain.clear();
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    for (std::size_t at = 0; at < f.plain.size(); at += 65536) {
      // The last chunk may be shorter. 4 MiB gives exactly 64 full chunks.
      const std::size_t n = std::min<std::size_t>(65536, f.plain.size() - at);
      Buffer chunk(libdeflate_zlib_compress_bound(c, n));
      chunk.resize(libdeflate_zlib_compress(c, f.plain.data() + at, n, chunk.data(), chunk.size()));
      f.chunks.push_back(std::move(chunk));
    }
    libdeflate_free_compressor(c);
    constexpr std::uint32_t kDataOffset = 0x100;
    // Layout: a big-endian data offset at byte 0; at that offset, a little-endian chunk count;
    // then one 8-byte (offset, length) entry per chunk, then the chunks themselves.
    f.fork.resize(kDataOffset + 8 + 8 * f.chunks.size());
    vandrel::host::store_be<std::uint32_t>(f.fork, 0, kDataOffset);
    vandrel::host::store_le<std::uint32_t>(f.fork, kDataOffset + 4, static_cast<std::uint32_t>(f.chunks.size()));
    for (std::size_t i = 0; i < f.chunks.size(); ++i) {
      vandrel::host::store_le<std::uint32_t>(f.fork, kDataOffset + 8 + 8 * i,
                                             static_cast<std::uint32_t>(f.fork.size() - kDataOffset - 4));
      vandrel::host::store_le<std::uint32_t>(f.fork, kDataOffset + 12 + 8 * i,
                                             static_cast<std::uint32_t>(f.chunks[i].size()));
      f.fork.insert(f.fork.end(), f.chunks[i].begin(), f.chunks[i].end());
    }
    f.decmpfs.resize(16);
    vandrel::host::store_le<std::uint32_t>(f.decmpfs, 0, vandrel::core::kDecmpfsMagic);
    vandrel::host::store_le<std::uint32_t>(f.decmpfs, 4, vandrel::core::kDecmpfsZlibFork);
    // The header records the decoded size, 4 MiB, which the decoder uses for its output.
    vandrel::host::store_le<std::uint64_t>(f.decmpfs, 8, f.plain.size());
    return f;
  }();
  return file;
}

void BM_DecmpfsZlibFork(benchmark::State& state) {
  const ZlibFile& f = zlib_file();
  if (f.plain.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  for (auto _ : state) {
    // Each iteration decodes the whole fork into a newly returned buffer.
    auto out = vandrel::core::decompress_decmpfs(f.decmpfs, vandrel::host::Bytes(f.fork));
    if (!out) state.SkipWithError(out.error().message().c_str());
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain.size()));
}
BENCHMARK(BM_DecmpfsZlibFork)->Unit(benchmark::kMillisecond);

void BM_LibdeflateChunks(benchmark::State& state) {
  const ZlibFile& f = zlib_file();
  if (f.plain.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Buffer out(f.plain.size());
  for (auto _ : state) {
    std::size_t at = 0;
    for (const Buffer& chunk : f.chunks) {
      // Each chunk decodes into its own slice: 65536 bytes, or whatever is left for the last
      // chunk. The result code is not checked here.
      const std::size_t n = std::min<std::size_t>(65536, out.size() - at);
      libdeflate_zlib_decompress(d, chunk.data(), chunk.size(), out.data() + at, n, nullptr);
      at += n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain.size()));
}
BENCHMARK(BM_LibdeflateChunks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
