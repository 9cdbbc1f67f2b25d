#pragma once
// Containers written by the fixture tool for the engine's tests: profiles
// and damaged copies of them, written once per test program into one private
// folder, and a fresh mkapfs container where mkapfs is installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "vandrel/core/volume/session.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::core::test {

namespace fs = std::filesystem;

// Images written once per test program into one private folder.
class Images {
 public:
  static Images& get() {
    static Images images;
    return images;
  }
  fs::path profile(const std::string& name) {
    const fs::path image = dir_ / (name + ".img");
    if (!fs::exists(image)) {
      EXPECT_EQ(testing::run_command({APFS_FIXTURE_PATH, "profile", name, image.string()}).exit_code, 0) << name;
    }
    return image;
  }
  // A copy of `source` with one kind of damage.
  fs::path mutated(const fs::path& source, const std::string& kind) {
    const fs::path image = dir_ / (source.stem().string() + "-" + kind + ".img");
    if (!fs::exists(image)) {
      EXPECT_EQ(testing::run_command({APFS_FIXTURE_PATH, "mutate", kind, source.string(), image.string()}).exit_code, 0)
          << kind;
    }
    return image;
  }
  // A fresh empty container of about 600 MB, a sparse file; nothing when
  // mkapfs is missing.
  const fs::path& dir_path() const { return dir_.path(); }
  std::optional<fs::path> mkapfs() {
    if (!testing::have_tool("mkapfs")) return std::nullopt;
    const fs::path image = dir_ / "mkapfs.img";
    if (!fs::exists(image)) {
      std::ofstream(image).close();
      fs::resize_file(image, std::uint64_t{600} << 20);
      if (testing::run_command({"mkapfs", image.string()}).exit_code != 0) return std::nullopt;
    }
    return image;
  }

 private:
  testing::TempDir dir_;
};

inline std::shared_ptr<ApfsSession> open_session(const fs::path& image) {
  auto session = ApfsSession::open(image);
  EXPECT_TRUE(session) << image << ": " << (session ? "" : session.error().message());
  return session ? *session : nullptr;
}

}  // namespace vandrel::core::test
