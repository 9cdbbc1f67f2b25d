#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>

#include "vandrel/app/overlay/safe_overlay.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {

inline host::Buffer bytes_of(std::string_view text) {
  host::Buffer out(text.size());
  std::transform(text.begin(), text.end(), out.begin(), [](char c) { return static_cast<std::byte>(c); });
  return out;
}

// An overlay staging below the test's own temporary folder.
inline std::unique_ptr<SafeOverlay> make_overlay(const testing::TempDir& temp, std::string_view label = "test") {
  auto overlay = SafeOverlay::create_in(temp.path(), label);
  EXPECT_TRUE(overlay) << overlay.error();
  return overlay ? std::move(*overlay) : nullptr;
}

// The permission bits of a path itself (a link is not followed).
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat status{};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

}  // namespace vandrel::app
