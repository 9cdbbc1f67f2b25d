// File data of images written by apfs-fixture, read through the engine:
// ranges across compressed chunk boundaries, encrypted volumes with and
// without their key, and the real LZFSE and LZVN vectors kept as files.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "vandrel/core/volume/session.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/testing/digest.h"
#include "vandrel/testing/fixtures.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using vandrel::host::Buffer;
using vandrel::testing::run_command;
using vandrel::testing::sha256_hex;
using vandrel::testing::TempDir;
namespace core = vandrel::core;

// json::parse throws if the file is missing or not valid JSON, which fails the test.
json read_json(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

struct Opened {
  std::shared_ptr<core::ApfsSession> session;
  json manifest;
};

// The last element of how names the image and is not passed to the tool. For example, {"profile",
// "compressed", "compressed"} runs the fixture tool with profile compressed <dir>/compressed.img.
// The manifest is then read from the image path plus ".manifest.json". On failure the result is
// empty, so callers must check session.
Opened write_and_open(const TempDir& dir, const std::vector<std::string>& how) {
  const fs::path image = dir / (how.back() + ".img");
  std::vector<std::string> argv{APFS_FIXTURE_PATH};
  argv.insert(argv.end(), how.begin(), how.end() - 1);
  argv.push_back(image.string());
  EXPECT_EQ(run_command(argv).exit_code, 0) << how.front();
  auto session = core::ApfsSession::open(image);
  EXPECT_TRUE(session) << (session ? "" : session.error().message());
  if (!session) return {};
  return Opened{*session, read_json(image.string() + ".manifest.json")};
}

// Returns null on failure after recording the failed expectation.
std::shared_ptr<core::ApfsVolume> volume_of(const Opened& opened, std::size_t index) {
  auto volume = opened.session->container()->open_volume(index);
  EXPECT_TRUE(volume);
  return volume ? *volume : nullptr;
}

// Every regular file of a manifest volume reads back whole to its digest.
void expect_files_match(const core::ApfsVolume& volume, const json& entries) {
  // Only entries whose kind is "file" are read, and hard-link entries carry that kind too. An
  // ASSERT failure leaves this helper only, not the calling test.
  for (const auto& entry : entries) {
    if (entry["kind"] != "file") continue;
    const std::string path = entry["path"];
    const auto data = volume.read_file_all(path);
    ASSERT_TRUE(data) << path << ": " << data.error().message();
    EXPECT_EQ(sha256_hex(*data), entry["sha256"]) << path;
  }
}

TEST(FixtureFileData, CompressedRangesMatchTheWholeFile) {
  const TempDir dir;
  const Opened opened = write_and_open(dir, {"profile", "compressed", "compressed"});
  ASSERT_TRUE(opened.session);
  const auto volume = volume_of(opened, 0);
  ASSERT_TRUE(volume);
  expect_files_match(*volume, opened.manifest["volumes"][0]["entries"]);
  // Each of these files must exist in the compressed profile, because read_file_all is asserted.
  for (const std::string path :
       {"/zlib/fork.bin", "/zlib/fork-stored.bin", "/lzvn/fork.txt", "/lzvn/fork-stored.bin", "/lzfse/fork.txt",
        "/lzfse/fork-raw.bin", "/lzvn/inline-big.bin", "/sparse-ends.bin"}) {
    SCOPED_TRACE(path);
    const auto whole = volume->read_file_all(path);
    ASSERT_TRUE(whole);
    const std::uint64_t size = whole->size();
    for (const auto& [offset, length] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {65'530, 12}, {65'536, 1}, {1, 131'072}, {131'071, 70'000}, {size - 3, 10}, {size, 5}, {0, size}}) {
      const auto range = volume->read_file_range(path, offset, length);
      ASSERT_TRUE(range) << range.error().message();
      const std::uint64_t from = std::min(offset, size);
      const std::uint64_t to = std::min(size, from + length);
      EXPECT_EQ(*range, Buffer(whole->begin() + static_cast<std::ptrdiff_t>(from),
                               whole->begin() + static_cast<std::ptrdiff_t>(to)))
          << offset << "+" << length;
    }
    // The path resolves because the whole read above succeeded; streaming in 65,536-byte pieces
    // must reassemble the same bytes.
    const auto [inode, resolved] = *volume->resolve_path(path);
    Buffer streamed;
    ASSERT_TRUE(volume->data().stream_inode(
        inode,
        [&](vandrel::host::Bytes piece) {
          streamed.insert(streamed.end(), piece.begin(), piece.end());
          return true;
        },
        65'536));
    EXPECT_EQ(streamed, *whole);
  }
}

TEST(FixtureFileData, EncryptedVolumesNeedTheirKey) {
  const TempDir dir;
  const Opened opened = write_and_open(dir, {"profile", "encrypted", "encrypted"});
  ASSERT_TRUE(opened.session);
  const auto& container = *opened.session->container();
  // Both of the first two manifest volumes are encrypted. Each starts locked, and reading its last
  // entry must fail with volume_locked.
  for (std::size_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    const json& manifest = opened.manifest["volumes"][index];
    const auto locked = volume_of(opened, index);
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked->is_locked());
    const auto refused = locked->read_file_all(manifest["entries"].back()["path"].get<std::string>());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, core::ApfsErrorKind::volume_locked);

    std::string hex = manifest["key"];
    Buffer raw;
    for (std::size_t i = 0; i < hex.size(); i += 2)
      raw.push_back(std::byte{static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16))});
    Buffer wrong = raw;
    // Flipping one bit keeps the key valid in length, so from_bytes still accepts it.
    wrong[0] ^= std::byte{1};
    auto key = core::VolumeCryptoKey::from_bytes(raw);
    ASSERT_TRUE(key);
    auto wrong_key = core::VolumeCryptoKey::from_bytes(wrong);
    ASSERT_TRUE(wrong_key);
    const auto uuid = container.volumes()[index].superblock.uuid;

    opened.session->container()->store_volume_key(uuid, *wrong_key);
    // The volume is reopened after each key change so the stored key is used.
    const auto garbled = volume_of(opened, index)->read_file_all("/");
    ASSERT_FALSE(garbled);  // the tree's nodes are stored encrypted and fail their checksum
    EXPECT_EQ(garbled.error().kind, core::ApfsErrorKind::checksum_mismatch);

    opened.session->container()->store_volume_key(uuid, *key);
    const auto unlocked = volume_of(opened, index);
    ASSERT_TRUE(unlocked);
    EXPECT_FALSE(unlocked->is_locked());
    expect_files_match(*unlocked, manifest["entries"]);
  }
}

// Ready compressed streams made by other encoders, stored as decmpfs files.
TEST(FixtureFileData, PassphraseVolumesUnlockThroughTheirKeybags) {
  const TempDir dir;
  const Opened opened = write_and_open(dir, {"profile", "passphrase", "passphrase"});
  ASSERT_TRUE(opened.session);
  const auto& container = opened.session->container();
  EXPECT_TRUE(container->summary().has_keylocker);
  for (const auto& manifest : opened.manifest["volumes"]) {
    const std::size_t index = manifest["index"];
    SCOPED_TRACE(index);
    // A volume without a passphrase in the manifest unlocks whatever bytes are given, and its
    // files must read back.
    if (!manifest.contains("passphrase")) {
      EXPECT_TRUE(container->unlock_volume(index, vandrel::host::as_bytes("anything")));
      expect_files_match(*volume_of(opened, index), manifest["entries"]);
      continue;
    }
    const std::string passphrase = manifest["passphrase"];
    EXPECT_TRUE(volume_of(opened, index)->is_locked());
    // A near miss, and the passphrase with a newline still on it, are wrong.
    for (const std::string& wrong : {passphrase.substr(1), passphrase + "\n"}) {
      EXPECT_EQ(container->unlock_volume(index, vandrel::host::as_bytes(wrong)).error(),
                core::ApfsError::decryption_failed());
    }
    EXPECT_FALSE(container->summary().volumes[index].is_unlocked);
    ASSERT_TRUE(container->unlock_volume(index, vandrel::host::as_bytes(passphrase)));
    EXPECT_TRUE(container->summary().volumes[index].is_unlocked);
    expect_files_match(*volume_of(opened, index), manifest["entries"]);
  }
}

TEST(FixtureFileData, RealCompressedVectors) {
  const auto fixtures = vandrel::testing::fixtures_dir();
  // Skipped rather than failed when the vector files are not installed.
  if (!fixtures || !fs::exists(*fixtures / "compression" / "text_64k.lzfse"))
    GTEST_SKIP() << "compression vectors not found (fixtures absent)";
  const fs::path vectors = *fixtures / "compression";
  // Builds one manifest-style entry: contentFile is the uncompressed source, and readyFiles are
  // the pre-compressed streams stored as-is.
  const auto entry = [&](const std::string& path, const std::string& kind, const std::string& content,
                         std::vector<std::string> ready) {
    json files = json::array();
    for (const auto& name : ready) files.push_back((vectors / name).string());
    return json{{"path", path},
                {"kind", "file"},
                {"contentFile", (vectors / content).string()},
                {"compression", {{"kind", kind}, {"readyFiles", files}}}};
  };
  json description = {{"seed", 9},
                      {"volumes",
                       {{{"name", "Vectors"},
                         {"entries",
                          {entry("/lzfse-fork-text", "lzfse-fork", "text_64k.bin", {"text_64k.lzfse"}),
                           entry("/lzfse-fork-zeros", "lzfse-fork", "zeros_64k.bin", {"zeros_64k.lzfse"}),
                           entry("/lzfse-fork-random", "lzfse-fork", "random_64k.bin", {"random_64k.lzfse"}),
                           entry("/lzfse-inline-mixed", "lzfse-inline", "mixed_200k.bin", {"mixed_200k.lzfse"}),
                           entry("/lzfse-inline-text", "lzfse-inline", "text_4000.bin", {"text_4000.lzfse"}),
                           entry("/lzvn-fork-text", "lzvn-fork", "text_64k.bin", {"text_64k.lzvn"}),
                           entry("/lzvn-inline-text", "lzvn-inline", "text_300k.bin", {"text_300k.lzvn"})}}}}}};
  const TempDir dir;
  const fs::path json_path = dir / "vectors.json";
  std::ofstream(json_path) << description.dump();
  // Runs the write subcommand on the JSON file. Each manifest digest is of the uncompressed
  // content, so a match shows the engine decodes the ready streams correctly.
  const Opened opened = write_and_open(dir, {"write", json_path.string(), "vectors"});
  ASSERT_TRUE(opened.session);
  const auto volume = volume_of(opened, 0);
  ASSERT_TRUE(volume);
  expect_files_match(*volume, opened.manifest["volumes"][0]["entries"]);
}

}  // namespace
