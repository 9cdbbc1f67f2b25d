// Images written by apfs-fixture, read back by APFS readers that are not ours.
// Where a reader disagrees with the manifest, the writer is wrong.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vandrel/host/bytes.h"
#include "vandrel/testing/digest.h"
#include "vandrel/testing/fixtures.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using vandrel::testing::have_tool;
using vandrel::testing::run_command;
using vandrel::testing::sha256_hex;
using vandrel::testing::TempDir;

// Block size, used below for the expected size of the sparse file.
constexpr std::uint64_t kBlock = 4096;
// The pstat family takes offsets in sectors of this size, while fsapfsinfo takes bytes: 4096
// sectors * 512 = 2097152 bytes for gpt.
constexpr std::uint64_t kSector = 512;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits on '\n'. A final newline adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One written image with its manifest. offset_sectors tells every reader where the container
// starts inside a wrapped image.
struct Written {
  fs::path image;
  json manifest;
  std::uint64_t offset_sectors = 0;  // where the container starts
};

// Runs the tool; nothing when it fails (the failure is recorded).
std::optional<Written> write_profile(const TempDir& dir, const std::string& profile, const std::string& wrap) {
  Written written;
  // The wrap name doubles as the file extension, e.g. basic.gpt, while unwrapped images end in
  // .img.
  written.image = dir / (profile + (wrap.empty() ? std::string(".img") : "." + wrap));
  std::vector<std::string> argv{APFS_FIXTURE_PATH, "profile", profile, written.image.string()};
  if (!wrap.empty()) {
    argv.push_back("--wrap");
    argv.push_back(wrap);
  }
  const auto result = run_command(argv);
  if (result.exit_code != 0) {
    ADD_FAILURE() << "apfs-fixture " << profile << " " << wrap << " failed";
    return std::nullopt;
  }
  // The tool writes the manifest beside the image as <image>.manifest.json.
  written.manifest = json::parse(read_text(written.image.string() + ".manifest.json"));
  // Container starts assumed by these tests: 4096 sectors into a gpt image, 2048 into an mbr one,
  // 0 otherwise. The mmls check in ProfileTest looks for a partition starting there.
  written.offset_sectors = wrap == "gpt" ? 4096 : wrap == "mbr" ? 2048 : 0;
  return written;
}

// Values parsed from pstat's text output. Optional fields stay empty when their line is absent.
struct PoolInfo {
  std::vector<std::uint64_t> volume_blocks;  // superblock address of each volume, in order
  std::optional<std::uint64_t> free_blocks;
  std::uint64_t unallocated = 0;  // blocks in the listed unallocated ranges
  std::optional<std::uint64_t> xid;
};

PoolInfo read_pstat(const Written& written) {
  PoolInfo info;
  const auto result = run_command({"pstat", "-o", std::to_string(written.offset_sectors), written.image.string()});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  bool in_unallocated = false;
  for (const auto& line : lines_of(result.out)) {
    // Each volume line appends one address in printed order. 19 and 23 are the label lengths.
    if (auto at = line.find("APSB Block Number: "); at != std::string::npos)
      info.volume_blocks.push_back(std::stoull(line.substr(at + 19)));
    if (auto at = line.find("Number of Free Blocks: "); at != std::string::npos)
      info.free_blocks = std::stoull(line.substr(at + 23));
    // rfind at position 0 is a prefix test, so only a line that starts with the label sets xid.
    if (line.rfind("NX xid: ", 0) == 0) info.xid = std::stoull(line.substr(8));
    // Every line from this heading on is scanned for ranges, and no earlier line is.
    if (line.find("Unallocated Container Blocks") != std::string::npos) in_unallocated = true;
    if (in_unallocated) {
      const auto dash = line.find("-0x");
      const auto start = line.find("0x");
      // A range reads 0xA-0xB with the start before the dash, and both ends count, so 0x10-0x1f
      // adds 16.
      if (dash != std::string::npos && start != std::string::npos && start < dash) {
        const std::uint64_t first = std::stoull(line.substr(start + 2, dash - start - 2), nullptr, 16);
        const std::uint64_t last = std::stoull(line.substr(dash + 3), nullptr, 16);
        info.unallocated += last - first + 1;
      }
    }
  }
  return info;
}

// (path, inode) of every entry fls lists below the root.
std::multiset<std::pair<std::string, std::uint64_t>> fls_entries(const Written& written, std::uint64_t apsb) {
  // Lists the volume whose block is apsb recursively, printing full paths.
  const auto result = run_command({"fls", "-P", "apfs", "-o", std::to_string(written.offset_sectors), "-B",
                                   std::to_string(apsb), "-r", "-p", written.image.string()});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  // A multiset keeps repeats, so two hard-linked names sharing one inode must both appear in the
  // manifest too.
  std::multiset<std::pair<std::string, std::uint64_t>> entries;
  for (const auto& line : lines_of(result.out)) {
    // Lines read '<type> <inode>:\t<name>'. The inode lies between the first space and ':\t', and
    // lines lacking either are skipped.
    const auto space = line.find(' ');
    const auto colon = line.find(":\t");
    if (space == std::string::npos || colon == std::string::npos) continue;
    std::string number = line.substr(space + 1, colon - space - 1);
    // The marker and the character after it, two characters in all, are dropped before parsing the
    // number.
    if (!number.empty() && number[0] == '*') number = number.substr(2);  // deleted marker
    // Names are printed without a leading slash, so one is added to match manifest paths.
    entries.emplace("/" + line.substr(colon + 2), std::stoull(number));
  }
  return entries;
}

// Paths fsapfsinfo lists, one set per volume in the order it shows them.
std::vector<std::set<std::string>> fsapfsinfo_paths(const Written& written) {
  const auto result =
      run_command({"fsapfsinfo", "-o", std::to_string(written.offset_sectors * kSector), "-H", written.image.string()});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  std::vector<std::set<std::string>> volumes;
  std::vector<std::string> order;
  for (const auto& line : lines_of(result.out)) {
    // Only lines of the form /{uuid}/path are entries.
    if (line.rfind("/{", 0) != 0) continue;
    const auto close = line.find("}/");
    if (close == std::string::npos) continue;
    const std::string uuid = line.substr(2, close - 2);
    // A new set starts whenever the uuid differs from the previous entry's. Volumes are therefore
    // told apart by consecutive runs, not by distinct uuids.
    if (order.empty() || order.back() != uuid) {
      order.push_back(uuid);
      volumes.emplace_back();
    }
    // close + 1 keeps the slash after the brace, so a volume's root reads as '/' and is left out.
    const std::string path = line.substr(close + 1);
    if (path != "/") volumes.back().insert(path);
  }
  return volumes;
}

// Extended attributes as istat lists them and icat reads them, in the
// manifest's form: name -> {size, sha256}.
json oracle_xattrs(const Written& written, std::uint64_t apsb, std::uint64_t inode) {
  // Arguments shared by istat and icat: volume type, sector offset, volume block and image.
  const std::vector<std::string> where{
      "-P", "apfs", "-o", std::to_string(written.offset_sectors), "-B", std::to_string(apsb), written.image.string()};
  std::vector<std::string> istat{"istat"};
  istat.insert(istat.end(), where.begin(), where.end());
  istat.push_back(std::to_string(inode));
  const auto listed = run_command(istat);
  EXPECT_EQ(listed.exit_code, 0);
  json xattrs = json::object();
  for (const auto& line : lines_of(listed.out)) {
    constexpr std::string_view kPrefix = "Type: ExATTR (";
    // Only attribute lines count. The type id in parentheses is what icat needs to address the
    // attribute.
    if (line.rfind(kPrefix, 0) != 0) continue;
    const std::string type_id = line.substr(kPrefix.size(), line.find(')') - kPrefix.size());
    const auto name_at = line.find("Name: ") + 6;
    // The name runs from after 'Name: ' up to the next three-space gap.
    const std::string name = line.substr(name_at, line.find("   ", name_at) - name_at);
    std::vector<std::string> icat{"icat"};
    icat.insert(icat.end(), where.begin(), where.end());
    // icat addresses the attribute as <inode>-<type id>, and its output bytes are the value.
    icat.push_back(fmt::format("{}-{}", inode, type_id));
    const auto value = run_command(icat);
    EXPECT_EQ(value.exit_code, 0) << name;
    // Size and SHA-256 of the bytes read, the same pair the manifest stores per attribute.
    xattrs[name] = json{{"size", value.out.size()}, {"sha256", sha256_hex(vandrel::host::as_bytes(value.out))}};
  }
  return xattrs;
}

// istat lists attributes in its own order, the manifest in record order.
std::map<std::string, json> by_name(const json& object) {
  // ordered_json equality also compares key order. Copying into a std::map sorts by name, so only
  // contents are compared.
  std::map<std::string, json> sorted;
  for (const auto& [name, value] : object.items()) sorted[name] = value;
  return sorted;
}

// A path as each oracle prints control characters: fls as "^", fsapfsinfo
// as "\xNN".
std::string as_fls_shows(std::string path) {
  // Each byte below 0x20 becomes one '^', so the length is kept: a newline between a and b gives
  // a^b.
  for (char& c : path)
    if (static_cast<unsigned char>(c) < 0x20) c = '^';
  return path;
}

std::string as_fsapfsinfo_shows(const std::string& path) {
  std::string shown;
  for (const char c : path) {
    // Each byte below 0x20 becomes four characters, a newline becoming \x0a. All other bytes pass
    // through unchanged.
    if (static_cast<unsigned char>(c) < 0x20)
      shown += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    else
      shown += c;
  }
  return shown;
}

std::multiset<std::pair<std::string, std::uint64_t>> manifest_entries(const json& volume) {
  std::multiset<std::pair<std::string, std::uint64_t>> entries;
  // Manifest paths in the form fls prints, each paired with its inode number.
  for (const auto& entry : volume["entries"]) entries.emplace(as_fls_shows(entry["path"]), entry["inode"]);
  return entries;
}

std::set<std::string> manifest_paths(const json& volume) {
  std::set<std::string> paths;
  // Only paths are compared for this reader, not inode numbers.
  for (const auto& entry : volume["entries"]) paths.insert(as_fsapfsinfo_shows(entry["path"]));
  return paths;
}

// Runs each installed reader and compares what it sees with the manifest. A reader that is not
// installed skips only its own checks.
void check_with_oracles(const Written& written) {
  const auto& volumes = written.manifest["volumes"];
  if (have_tool("pstat")) {
    const PoolInfo pool = read_pstat(written);
    // One volume block per manifest volume, in the same order, because the loops below index both
    // by v.
    ASSERT_EQ(pool.volume_blocks.size(), volumes.size());
    // The space manager's count agrees with its own bitmaps.
    ASSERT_TRUE(pool.free_blocks.has_value());
    // The free count must equal the sum of the unallocated ranges pstat lists.
    EXPECT_EQ(*pool.free_blocks, pool.unallocated);
    EXPECT_EQ(pool.xid, 3u);  // the newest of three checkpoints
    if (have_tool("fls")) {
      for (std::size_t v = 0; v < volumes.size(); ++v) {
        EXPECT_EQ(fls_entries(written, pool.volume_blocks[v]), manifest_entries(volumes[v])) << "volume " << v;
      }
    }
    if (have_tool("tsk_recover")) {
      for (std::size_t v = 0; v < volumes.size(); ++v) {
        // One run copies out every file of the volume at its path (control
        // characters shown as fls shows them); each file of the manifest is
        // then compared there. Files without a data stream are left out: the
        // oracle cannot read them (it fails on empty files of real volumes too).
        TempDir out;
        const auto result =
            run_command({"tsk_recover", "-a", "-P", "apfs", "-o", std::to_string(written.offset_sectors), "-B",
                         std::to_string(pool.volume_blocks[v]), written.image.string(), out.path().string()});
        EXPECT_EQ(result.exit_code, 0) << result.out;
        for (const auto& entry : volumes[v]["entries"]) {
          if (entry["kind"] != "file" || entry["size"] == 0) continue;
          // relative_path drops the leading '/', so the path is joined under the output directory
          // instead of replacing it.
          const fs::path copy = out.path() / fs::path(as_fls_shows(entry["path"])).relative_path();
          if (!fs::is_regular_file(copy)) {
            ADD_FAILURE() << entry["path"] << " was not read out";
            continue;
          }
          const std::string bytes = read_text(copy);
          EXPECT_EQ(bytes.size(), entry["size"].get<std::uint64_t>()) << entry["path"];
          EXPECT_EQ(sha256_hex(vandrel::host::as_bytes(bytes)), entry["sha256"]) << entry["path"];
        }
      }
    }
  }
  if (have_tool("istat") && have_tool("icat") && have_tool("pstat")) {
    // pstat is run again, so this block does not rely on the values parsed above.
    const PoolInfo pool = read_pstat(written);
    // Bounded by both counts, so no index past pstat's list is ever read.
    for (std::size_t v = 0; v < volumes.size() && v < pool.volume_blocks.size(); ++v) {
      for (const auto& entry : volumes[v]["entries"]) {
        // Entries without attributes are skipped, so istat and icat run only where there is
        // something to compare.
        if (entry["xattrs"].empty()) continue;
        EXPECT_EQ(by_name(oracle_xattrs(written, pool.volume_blocks[v], entry["inode"])), by_name(entry["xattrs"]))
            << entry["path"];
      }
    }
  }
  if (have_tool("fsapfsinfo")) {
    const auto listed = fsapfsinfo_paths(written);
    // The number of volumes fsapfsinfo reports must match the manifest before the sets are
    // compared by index.
    ASSERT_EQ(listed.size(), volumes.size());
    for (std::size_t v = 0; v < volumes.size(); ++v) EXPECT_EQ(listed[v], manifest_paths(volumes[v])) << "volume " << v;
  }
}

// The parameter is (profile, wrap). A wrap of raw means the container is written with no partition
// map.
class ProfileTest : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(ProfileTest, IndependentReadersSeeTheManifest) {
  const auto& [profile, wrap] = GetParam();
  if (!have_tool("pstat") && !have_tool("fsapfsinfo")) GTEST_SKIP() << "neither pstat nor fsapfsinfo is installed";
  TempDir dir;
  // raw becomes an empty wrap, so no --wrap flag is passed.
  const auto written = write_profile(dir, profile, wrap == "raw" ? "" : wrap);
  ASSERT_TRUE(written);
  check_with_oracles(*written);

  // apfsck is given the image with no offset, so it runs only on raw images.
  if (wrap == "raw" && have_tool("apfsck")) {
    const auto result = run_command({"apfsck", written->image.string()});
    EXPECT_EQ(result.exit_code, 0) << result.out;
  }
  if (wrap != "raw" && have_tool("mmls")) {
    const auto result = run_command({"mmls", written->image.string()});
    ASSERT_EQ(result.exit_code, 0);
    bool found = false;
    for (const auto& line : lines_of(result.out)) {
      // The partition that starts where the container was put.
      if (line.find(fmt::format("   {:010}   ", written->offset_sectors)) != std::string::npos &&
          (line.find("Fixture APFS") != std::string::npos || line.find("(0xaf)") != std::string::npos))
        found = true;
    }
    EXPECT_TRUE(found) << result.out;
    if (wrap == "gpt") {
      EXPECT_NE(result.out.find("Spacer"), std::string::npos) << "APFS is not the first partition";
    }
  }
}

// 4 profiles times 3 wraps give 12 cases, each named profile_wrap, such as deep_gpt.
INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTest,
                         ::testing::Combine(::testing::Values("basic", "deep", "multi", "names"),
                                            ::testing::Values("raw", "gpt", "mbr")),
                         [](const auto& param_info) {
                           return std::get<0>(param_info.param) + "_" + std::get<1>(param_info.param);
                         });

// Two runs of the same profile must produce identical images and identical manifests.
TEST(FixtureWriter, SameInputGivesSameBytes) {
  TempDir dir;
  const fs::path first = dir / "a.img";
  const fs::path second = dir / "b.img";
  ASSERT_EQ(run_command({APFS_FIXTURE_PATH, "profile", "basic", first.string()}).exit_code, 0);
  ASSERT_EQ(run_command({APFS_FIXTURE_PATH, "profile", "basic", second.string()}).exit_code, 0);
  EXPECT_TRUE(read_text(first) == read_text(second));
  EXPECT_EQ(read_text(first.string() + ".manifest.json"), read_text(second.string() + ".manifest.json"));
}

TEST(FixtureWriter, ManifestHasTheDocumentedShape) {
  TempDir dir;
  const auto written = write_profile(dir, "basic", "");
  ASSERT_TRUE(written);
  const auto& volume = written->manifest["volumes"][0];
  // ordered_json keeps the writer's key order, so a volume's first key must be index.
  EXPECT_EQ(volume.begin().key(), "index");
  std::vector<std::string> keys;
  // Entry 1's keys are checked in order, not just as a set.
  for (const auto& [key, value] : volume["entries"][1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "kind", "size", "mode", "inode", "sha256", "target", "xattrs"}));
  std::map<std::string, json> by_path;
  for (const auto& entry : volume["entries"]) by_path[entry["path"]] = entry;
  EXPECT_EQ(by_path["/readme-link"]["kind"], "symlink");
  EXPECT_EQ(by_path["/readme-link"]["target"], "Documents/readme.txt");
  EXPECT_EQ(by_path["/pipe"]["kind"], "other");
  EXPECT_EQ(by_path["/secret.txt"]["mode"], "0600");
  EXPECT_EQ(by_path["/hardlink.txt"]["inode"], by_path["/Documents/readme.txt"]["inode"]);
  EXPECT_EQ(by_path["/Documents/report.bin"]["xattrs"]["com.example.stream"]["size"], 10000);
  // 8 full blocks plus 22 bytes, that is 8 * 4096 + 22 = 32790.
  EXPECT_EQ(by_path["/sparse.bin"]["size"], 8 * kBlock + 22);
}

TEST(FixtureWriter, WritesFromADescription) {
  TempDir dir;
  const fs::path description = dir / "d.json";
  std::ofstream(description) << R"({
    "seed": 9, "checkpoints": 5,
    "volumes": [{"name": "Described", "role": 64, "caseSensitive": true, "entries": [
      {"path": "/a", "kind": "directory", "mode": "0700"},
      {"path": "/a/t.txt", "text": "text\n", "uid": 0, "gid": 0, "timeNs": 1700000000123456789,
       "xattrs": [{"name": "x.inline", "text": "v"}, {"name": "x.stream", "random": 5000, "stream": true}]},
      {"path": "/A", "kind": "file", "random": 9000, "seed": 4},
      {"path": "/holes", "segments": [{"random": 4096}, {"hole": 8192}, {"text": "end"}]},
      {"path": "/l", "kind": "symlink", "target": "a/t.txt"},
      {"path": "/h", "kind": "hardlink", "target": "/a/t.txt"},
      {"path": "/f", "kind": "fifo"}, {"path": "/c", "kind": "chardev", "rdev": 259},
      {"path": "/b", "kind": "blockdev", "rdev": 1}, {"path": "/s", "kind": "socket"}]}]})";
  const fs::path image = dir / "d.img";
  ASSERT_EQ(run_command({APFS_FIXTURE_PATH, "write", description.string(), image.string()}).exit_code, 0);
  // The image is not wrapped, so offset 0.
  Written written{image, json::parse(read_text(image.string() + ".manifest.json")), 0};
  // One manifest entry per described entry, 10 in all, including the hard link.
  EXPECT_EQ(written.manifest["volumes"][0]["entries"].size(), 10u);
  VANDREL_TOOL_OR_SKIP("pstat");
  const PoolInfo pool = read_pstat(written);
  // The description's checkpoints value of 5 makes the newest checkpoint id 5.
  EXPECT_EQ(pool.xid, 5u);
  ASSERT_EQ(pool.volume_blocks.size(), 1u);
  if (have_tool("fls")) {
    EXPECT_EQ(fls_entries(written, pool.volume_blocks[0]), manifest_entries(written.manifest["volumes"][0]));
  }
  if (have_tool("apfsck")) {
    EXPECT_EQ(run_command({"apfsck", image.string()}).exit_code, 0);
  }
}

TEST(FixtureWriter, RejectsBadDescriptions) {
  TempDir dir;
  // Each case must make write fail. They cover a parent that does not exist, two paths differing
  // only in case, and a hard link to nothing. They also cover a hole after a 1-byte segment (the
  // accepted one above follows 4096 bytes), cut-off JSON, an empty symlink target and an unknown
  // kind.
  const std::pair<const char*, const char*> cases[] = {
      {"orphan", R"({"volumes":[{"entries":[{"path":"/missing/x","text":"a"}]}]})"},
      {"twice", R"({"volumes":[{"entries":[{"path":"/x"},{"path":"/X"}]}]})"},
      {"link", R"({"volumes":[{"entries":[{"path":"/h","kind":"hardlink","target":"/nothing"}]}]})"},
      {"hole", R"({"volumes":[{"entries":[{"path":"/s","segments":[{"text":"a"},{"hole":4096},{"text":"b"}]}]}]})"},
      {"json", R"({"volumes":[)"},
      {"target", R"({"volumes":[{"entries":[{"path":"/l","kind":"symlink","target":""}]}]})"},
      {"kind", R"({"volumes":[{"entries":[{"path":"/x","kind":"door"}]}]})"},
  };
  for (const auto& [name, text] : cases) {
    const fs::path description = dir / (std::string(name) + ".json");
    std::ofstream(description) << text;
    const auto result = run_command({APFS_FIXTURE_PATH, "write", description.string(), (dir / "out.img").string()});
    EXPECT_NE(result.exit_code, 0) << name;
  }
}

}  // namespace

namespace {

// Writes `profile` raw and wrapped; false when this build has no image
// writer for the wrap.
bool write_raw_and_wrapped(const TempDir& dir, const std::string& profile, const std::string& wrap, fs::path& raw,
                           fs::path& wrapped) {
  raw = dir / (profile + ".img");
  wrapped = dir / (profile + "." + wrap);
  EXPECT_EQ(run_command({APFS_FIXTURE_PATH, "profile", profile, raw.string()}).exit_code, 0);
  // The raw write is only checked as an expectation. The return value reports the wrapped write
  // alone.
  return run_command({APFS_FIXTURE_PATH, "profile", profile, wrapped.string(), "--wrap", wrap}).exit_code == 0;
}

TEST(FixtureWrappers, QemuImgDecodesTheUdifImageToTheRawImage) {
  VANDREL_TOOL_OR_SKIP("qemu-img");
  TempDir dir;
  for (const std::string profile : {"basic", "deep"}) {
    fs::path raw, wrapped;
    if (!write_raw_and_wrapped(dir, profile, "udif", raw, wrapped)) GTEST_SKIP() << "no image writer in this build";
    const fs::path decoded = dir / (profile + ".decoded");
    // qemu-img reads the wrapper as dmg and writes out the raw bytes it decodes.
    ASSERT_EQ(
        run_command({"qemu-img", "convert", "-f", "dmg", "-O", "raw", wrapped.string(), decoded.string()}).exit_code,
        0);
    EXPECT_TRUE(read_text(decoded) == read_text(raw)) << profile;
  }
}

TEST(FixtureWrappers, SparseBundleBandsHoldTheRawImage) {
  TempDir dir;
  fs::path raw, wrapped;
  if (!write_raw_and_wrapped(dir, "basic", "sparsebundle", raw, wrapped))
    GTEST_SKIP() << "no image writer in this build";
  const std::string image = read_text(raw);
  // A zero-filled buffer the size of the raw image. Any range that no band covers must therefore
  // also be zero in the raw image.
  std::string joined(image.size(), '\0');
  std::size_t bands = 0;
  for (const auto& band : fs::directory_iterator(wrapped / "bands")) {
    // Band files are named by their index in hex, and band i holds the bytes starting at i * 1
    // MiB.
    const std::uint64_t index = std::stoull(band.path().filename().string(), nullptr, 16);
    const std::string bytes = read_text(band.path());
    // A band must not reach past the end of the raw image.
    ASSERT_LE(index * (1u << 20) + bytes.size(), joined.size());
    joined.replace(index * (1u << 20), bytes.size(), bytes);
    ++bands;
  }
  // The basic image must be split over more than one band.
  EXPECT_GT(bands, 1u);
  EXPECT_TRUE(joined == image);
  EXPECT_TRUE(fs::exists(wrapped / "Info.plist"));
}

}  // namespace
