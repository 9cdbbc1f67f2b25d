#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

// Small helpers that lay out host trees for the mounted-session tests.
namespace vandrel::app::testing {

inline void make_file(const std::filesystem::path& path, const std::string& content = {}) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

inline void make_link(const std::filesystem::path& path, const std::string& target) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::create_symlink(target, path);
}

}  // namespace vandrel::app::testing
