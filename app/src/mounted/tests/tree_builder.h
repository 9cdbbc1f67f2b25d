#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "vandrel/app/mounted/mounted_session.h"

// Small helpers that lay out host trees for the mounted-session tests, and
// open them as sessions.
namespace vandrel::app::testing {

// The session of a folder or disk source; null (with a test failure naming
// the error) when it does not open.
inline std::shared_ptr<const MountedApfsSession> open_mounted(const std::filesystem::path& path,
                                                              const block::DiskDiscoveryReport* disks = nullptr) {
  auto session = MountedApfsSession::try_open_for_path(path, disks);
  EXPECT_TRUE(session) << (session ? "" : session.error());
  return session ? *session : nullptr;
}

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

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below `folder` by relative path, as "dir", "link -> TARGET",
// "fifo" or "file CONTENT": two trees are the same when these are.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::filesystem::path& path = it->path();
    const std::string rel = path.lexically_relative(folder).string();
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) continue;
    if (S_ISLNK(status.st_mode))
      out[rel] = "link -> " + std::filesystem::read_symlink(path).string();
    else if (S_ISDIR(status.st_mode))
      out[rel] = "dir";
    else if (S_ISFIFO(status.st_mode))
      out[rel] = "fifo";
    else
      out[rel] = "file " + read_text(path);
  }
  return out;
}

}  // namespace vandrel::app::testing
