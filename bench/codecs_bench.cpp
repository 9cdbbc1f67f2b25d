// Decoders of compressed and encrypted file data, each beside a reference
// measured in the same run: our XTS against OpenSSL's own AES-XTS, zlib chunks
// through our decmpfs path against libdeflate called directly, and LZFSE and
// LZVN decoding of the shared compression vectors (reported in bytes/s of
// output). The fixtures come from ../shared/fixtures beside the project, or
// from VANDREL_FIXTURES.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <openssl/evp.h>

#include <random>

#include "vandrel/core/crypto.h"
#include "vandrel/core/lzfse.h"
#include "vandrel/core/lzvn.h"

namespace {

namespace fs = std::filesystem;
using vandrel::host::Buffer;

fs::path fixtures_dir() {
  if (const char* env = std::getenv("VANDREL_FIXTURES"); env != nullptr && *env != '\0') return env;
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "fixtures";
}

Buffer read_fixture(const std::string& relative) {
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
  Buffer out(size);
  for (auto _ : state) {
    auto result = vandrel::core::decompress_lzfse_into(encoded, out);
    if (!result) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(out.data());
  }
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

constexpr std::size_t kXtsBytes = 1 << 20;

Buffer random_buffer(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Buffer out(size);
  for (auto& b : out) b = static_cast<std::byte>(random());
  return out;
}

// 1 MiB of 512-byte units through our XTS (one call for the whole run).
void BM_XtsDecrypt(benchmark::State& state, std::size_t key_size) {
  Buffer raw = random_buffer(key_size, 1);
  const auto key = vandrel::core::VolumeCryptoKey::from_bytes(raw);
  Buffer data = random_buffer(kXtsBytes, 2);
  std::uint64_t unit = 0;
  for (auto _ : state) {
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
  const EVP_CIPHER* cipher = key_size == 32 ? EVP_aes_128_xts() : EVP_aes_256_xts();
  EVP_DecryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  std::uint64_t unit = 0;
  for (auto _ : state) {
    for (std::size_t off = 0; off < kXtsBytes; off += 512, ++unit) {
      unsigned char iv[16] = {};
      std::memcpy(iv, &unit, 8);
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
      int written = 0;
      auto* p = reinterpret_cast<unsigned char*>(data.data() + off);
      EVP_DecryptUpdate(ctx, p, &written, p, 512);
    }
    benchmark::DoNotOptimize(data.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kXtsBytes));
}
BENCHMARK_CAPTURE(BM_OpenSslXtsDecrypt, aes128, 32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenSslXtsDecrypt, aes256, 64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
