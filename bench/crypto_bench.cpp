// The volume-crypto kernels: XTS decryption of one 512-byte unit and of one
// 4 KiB block (eight units) per call, PBKDF2-HMAC-SHA256 with 1,000,000
// iterations beside OpenSSL's PKCS5_PBKDF2_HMAC in the same run, and a whole
// unlock of the shared encrypted image. bench/crypto_bench.sh puts the XTS
// figures beside `openssl speed` and prints the ratios.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "vandrel/core/crypto/crypto.h"
#include "vandrel/core/crypto/key_derivation.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/testing/span_reader.h"

namespace {

namespace fs = std::filesystem;
using vandrel::host::Buffer;
namespace core = vandrel::core;

Buffer random_buffer(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  Buffer out(size);
  for (auto& b : out) b = static_cast<std::byte>(random());
  return out;
}

// One call per buffer of `bytes`, in 512-byte units, as a volume read does.
void BM_XtsDecrypt(benchmark::State& state, std::size_t key_size, std::size_t bytes) {
  Buffer raw = random_buffer(key_size, 1);
  const auto key = core::VolumeCryptoKey::from_bytes(raw);
  Buffer data = random_buffer(1 << 20, 2);
  std::uint64_t unit = 0;
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + bytes > data.size()) at = 0;
    if (!key->decrypt_units(unit, std::span(data).subspan(at, bytes))) state.SkipWithError("decrypt failed");
    unit += bytes / 512;
    at += bytes;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK_CAPTURE(BM_XtsDecrypt, aes128_512, 32, 512);
BENCHMARK_CAPTURE(BM_XtsDecrypt, aes128_4096, 32, 4096);
BENCHMARK_CAPTURE(BM_XtsDecrypt, aes256_512, 64, 512);
BENCHMARK_CAPTURE(BM_XtsDecrypt, aes256_4096, 64, 4096);

constexpr std::uint32_t kIterations = 1'000'000;

void BM_Pbkdf2(benchmark::State& state) {
  const auto password = vandrel::host::as_bytes("correct horse battery staple");
  const Buffer salt = random_buffer(16, 3);
  Buffer out(32);
  for (auto _ : state) {
    if (!core::pbkdf2_hmac_sha256(password, salt, kIterations, out)) state.SkipWithError("pbkdf2 failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Pbkdf2)->Unit(benchmark::kMillisecond);

void BM_OpenSslPbkdf2(benchmark::State& state) {
  const std::string password = "correct horse battery staple";
  const Buffer salt = random_buffer(16, 3);
  Buffer out(32);
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), kIterations,
                      EVP_sha256(), 32, reinterpret_cast<unsigned char*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_OpenSslPbkdf2)->Unit(benchmark::kMillisecond);

// The whole unlock of the shared encrypted image (100,000 iterations): open
// the container, read and decrypt both keybags, derive, unwrap, check the
// root node, store the key.
void BM_UnlockEncryptedImage(benchmark::State& state) {
  const char* env = std::getenv("VANDREL_ENCRYPTED_IMAGE");
  if (env == nullptr || *env == '\0') {
    state.SkipWithError("set VANDREL_ENCRYPTED_IMAGE to the gunzipped dissect-encrypted.bin");
    return;
  }
  std::ifstream in(env, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Buffer image(chars.size());
  std::memcpy(image.data(), chars.data(), chars.size());
  const auto reader = std::make_shared<vandrel::testing::SpanReader>(image);
  for (auto _ : state) {
    auto container = core::ApfsContainer::open(reader);
    if (!container || !(*container)->unlock_volume(0, vandrel::host::as_bytes("password")))
      state.SkipWithError("unlock failed");
  }
}
BENCHMARK(BM_UnlockEncryptedImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
