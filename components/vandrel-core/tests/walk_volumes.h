#pragma once
// Volumes the search and space-analysis tests walk, each written by the
// fixture writer when a test first asks for it.

#include <fmt/format.h>

#include <map>
#include <vector>

#include "written_volume.h"

namespace vandrel::core::test {

// Names that exercise the matching rules, with distinct sizes (but one tie:
// "Straße.md" and "archive.tar.gz", 40 bytes each). On this case-sensitive
// volume the records come in byte order of the names.
inline nlohmann::json varied_description() {
  const auto text = [](std::size_t size) { return std::string(size, 'v'); };
  return one_volume(nlohmann::json::array({
      entry("/Docs", "directory"),
      entry("/Docs/Report.TXT", "file", text(10)),
      entry("/Docs/notes.txt", "file", text(20)),
      entry("/Docs/x.txt.bak", "file", text(30)),
      entry("/Docs/archive.tar.gz", "file", text(40)),
      entry("/Docs/.bashrc", "file", text(50)),
      entry("/Docs/a.", "file", text(60)),
      entry("/Docs/README", "file", text(70)),
      entry("/Docs/txt", "file", text(80)),
      entry("/Docs/Straße.md", "file", text(40)),
      entry("/Docs/ÉCOLE.Txt", "file", text(100)),
      entry("/Docs/Photo.JPÉG", "file", text(5)),
      entry("/Docs/Sub", "directory"),
      entry("/Docs/Sub/deep.TXT", "file", text(110)),
      entry("/Docs/Sub/" + std::string(40, 'a') + "!", "file", text(1)),
      entry("/link.txt", "symlink", "Docs/notes.txt"),
      entry("/top.bin", "file", text(200)),
  }));
}

// /big holds 12,000 files f00000 … f11999 and /top.bin (100 bytes) lies
// beside it. Walks meet the files of /big in the order of its records (name
// hashes); given that order, the first 10,000 met hold 1 to 50 bytes and the
// last 2,000 are the largest, 500 bytes each.
inline nlohmann::json crowded_description(const std::vector<std::string>& met_order = {}) {
  nlohmann::json entries = nlohmann::json::array({entry("/big", "directory")});
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < met_order.size(); ++i) position[met_order[i]] = i;
  for (int i = 0; i < 12'000; ++i) {
    const std::string name = fmt::format("f{:05}", i);
    const auto at = position.find(name);
    const std::size_t size = at == position.end() ? 1 : at->second >= 10'000 ? 500 : 1 + at->second % 50;
    entries.push_back(entry("/big/" + name, "file", std::string(size, 'c')));
  }
  entries.push_back(entry("/top.bin", "file", std::string(100, 't')));
  return one_volume(std::move(entries));
}

// A chain of 66 folders /c1/c2/…/c66, each holding one file f<level>.
inline nlohmann::json chain_description() {
  nlohmann::json entries = nlohmann::json::array();
  std::string path;
  for (int level = 1; level <= 66; ++level) {
    path += fmt::format("/c{}", level);
    entries.push_back(entry(path, "directory"));
    entries.push_back(entry(fmt::format("{}/f{}", path, level), "file", "x"));
  }
  return one_volume(std::move(entries));
}

// The folder the walk volumes are written into; it lives as long as the test
// program.
inline const testing::TempDir& walk_volume_dir() {
  static const testing::TempDir dir;
  return dir;
}

inline std::shared_ptr<ApfsVolume> write_walk_volume(const std::string& name, const nlohmann::json& description) {
  const auto image = write_fixture_image(walk_volume_dir(), name, description);
  return image ? open_image_volume(*image) : nullptr;
}

// Each volume is written the first time a test asks for it, then kept: CTest
// runs every test in a process of its own, so a test pays only for the
// volumes it walks. Null after a failure the asking test has recorded.
inline const std::shared_ptr<ApfsVolume>& varied_volume() {
  static const std::shared_ptr<ApfsVolume> volume = write_walk_volume("varied", varied_description());
  return volume;
}

inline const std::shared_ptr<ApfsVolume>& crowded_volume() {
  static const std::shared_ptr<ApfsVolume> volume = []() -> std::shared_ptr<ApfsVolume> {
    // A first copy tells the order in which /big's records come.
    const auto draft = write_walk_volume("crowded-draft", crowded_description());
    if (!draft) return nullptr;
    const auto big = draft->resolve_path("/big");
    const auto records = big ? draft->tree().read_dir_records(big->first.inode) : std::unexpected(big.error());
    EXPECT_TRUE(records);
    if (!records) return nullptr;
    std::vector<std::string> order;
    for (const DirRecord& record : *records) order.push_back(record.name);
    return write_walk_volume("crowded", crowded_description(order));
  }();
  return volume;
}

inline const std::shared_ptr<ApfsVolume>& chain_volume() {
  static const std::shared_ptr<ApfsVolume> volume = write_walk_volume("chain", chain_description());
  return volume;
}

inline const std::shared_ptr<ApfsVolume>& empty_volume() {
  static const std::shared_ptr<ApfsVolume> volume = write_walk_volume("empty", one_volume(nlohmann::json::array()));
  return volume;
}

}  // namespace vandrel::core::test
