#pragma once
// Volumes written by the fixture writer from a description built in the test,
// opened through the engine.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "vandrel/core/volume/session.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::core::test {

// Writes `description` as `name`.img into `dir` (and its manifest beside it),
// optionally damaged by `apfs-fixture mutate`; the image's path, or nothing
// after a failure the test has already recorded.
inline std::optional<std::filesystem::path> write_fixture_image(const testing::TempDir& dir, const std::string& name,
                                                                const nlohmann::json& description,
                                                                const std::string& mutation = "") {
  const std::filesystem::path json_path = dir / (name + ".json");
  const std::string text = description.dump();
  testing::write_file(json_path, std::vector<std::byte>(reinterpret_cast<const std::byte*>(text.data()),
                                                        reinterpret_cast<const std::byte*>(text.data() + text.size())));
  std::filesystem::path image = dir / (name + ".img");
  const auto written = testing::run_command({APFS_FIXTURE_PATH, "write", json_path.string(), image.string()});
  EXPECT_EQ(written.exit_code, 0) << "apfs-fixture write " << name;
  if (written.exit_code != 0) return std::nullopt;
  if (mutation.empty()) return image;
  const std::filesystem::path damaged = dir / (name + "-" + mutation + ".img");
  const auto mutated = testing::run_command({APFS_FIXTURE_PATH, "mutate", mutation, image.string(), damaged.string()});
  EXPECT_EQ(mutated.exit_code, 0) << "apfs-fixture mutate " << mutation;
  if (mutated.exit_code != 0) return std::nullopt;
  return damaged;
}

// Volume `index` of an image, or null after a recorded failure.
inline std::shared_ptr<ApfsVolume> open_image_volume(const std::filesystem::path& image, std::size_t index = 0) {
  auto session = ApfsSession::open(image);
  EXPECT_TRUE(session) << (session ? "" : session.error().message());
  if (!session) return nullptr;
  auto volume = (*session)->container()->open_volume(index);
  EXPECT_TRUE(volume) << (volume ? "" : volume.error().message());
  return volume ? *volume : nullptr;
}

// One entry of a description.
inline nlohmann::json entry(const std::string& path, const std::string& kind, const std::string& text = "") {
  nlohmann::json item{{"path", path}, {"kind", kind}};
  if (kind == "file") item["text"] = text;
  if (kind == "symlink") item["target"] = text;
  return item;
}

// A description of one case-sensitive volume (its records come in name
// order) holding `entries`.
inline nlohmann::json one_volume(nlohmann::json entries, bool case_sensitive = true) {
  return nlohmann::json{
      {"seed", 11},
      {"volumes", {{{"name", "Walks"}, {"caseSensitive", case_sensitive}, {"entries", std::move(entries)}}}}};
}

}  // namespace vandrel::core::test
