#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::testing {

// The shared fixtures folder (VANDREL_FIXTURES in the environment, else
// ../shared/fixtures beside the project), or nothing when it is absent.
[[nodiscard]] std::optional<std::filesystem::path> fixtures_dir();

// The path of one fixture file, or nothing when it (or the folder) is absent.
[[nodiscard]] std::optional<std::filesystem::path> fixture(const std::string& relative);

// A .gz fixture decompressed once into the build folder; nothing when absent.
[[nodiscard]] std::optional<std::filesystem::path> gunzipped_fixture(const std::string& relative);

// A fresh private folder, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::vector<std::byte>& bytes);
[[nodiscard]] std::vector<std::byte> read_file(const std::filesystem::path& path);

// Whether an executable of that name is on PATH.
[[nodiscard]] bool have_tool(const std::string& name);

struct CommandResult {
  int exit_code = -1;
  std::string out;  // standard output; standard error goes to the test log
};
// Runs a program (searched on PATH) with its arguments, without a shell.
[[nodiscard]] CommandResult run_command(const std::vector<std::string>& argv);

}  // namespace vandrel::testing

// Skips the current test, saying why, when a fixture file is absent.
#define VANDREL_FIXTURE_OR_SKIP(var, relative)                                                          \
  const auto var##_opt = ::vandrel::testing::fixture(relative);                                         \
  if (!var##_opt) GTEST_SKIP() << "fixture " << (relative) << " not found (../shared/fixtures absent)"; \
  const std::filesystem::path var = *var##_opt

#define VANDREL_TOOL_OR_SKIP(name) \
  if (!::vandrel::testing::have_tool(name)) GTEST_SKIP() << "oracle tool " << (name) << " is not installed"
