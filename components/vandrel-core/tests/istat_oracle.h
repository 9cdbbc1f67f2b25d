#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "vandrel/testing/fixtures.h"

namespace vandrel::core {

// The "Name: value" lines that The Sleuth Kit's istat prints for one inode of
// the APFS volume whose superblock is at `block`.
inline std::map<std::string, std::string> istat_fields(const std::filesystem::path& image, std::uint64_t block,
                                                       std::uint64_t inode) {
  const auto result =
      testing::run_command({"istat", "-B", std::to_string(block), "-P", "apfs", image.string(), std::to_string(inode)});
  std::map<std::string, std::string> fields;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    fields.emplace(line.substr(0, colon), value);
  }
  return fields;
}

}  // namespace vandrel::core
