#pragma once

#include <string_view>

namespace vandrel::mount {

// "README-Vandrel.md", "Open-APFS-Windows.ps1" and "open-apfs-linux.sh".
extern const std::string_view kKitReadme;
extern const std::string_view kKitWindowsScript;
extern const std::string_view kKitLinuxScript;

}  // namespace vandrel::mount
