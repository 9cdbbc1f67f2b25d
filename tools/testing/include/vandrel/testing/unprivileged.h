#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace vandrel::testing {

// Runs `body` in a forked child and returns the text it returned. When the
// tests run as root (as CI does), the child first gives `folder` and
// everything in it to the user "nobody" and then drops to that user, its
// group and no supplementary groups, so file permissions refuse what they
// would refuse any user. An error when the child cannot be started, cannot
// drop root, or does not finish normally.
[[nodiscard]] std::expected<std::string, std::string> run_unprivileged(const std::filesystem::path& folder,
                                                                       const std::function<std::string()>& body);

}  // namespace vandrel::testing
