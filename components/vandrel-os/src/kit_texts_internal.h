#pragma once

#include <string_view>

namespace vandrel::os {

// "README-Vandrel.md", "Open-APFS-Windows.ps1" and "open-apfs-linux.sh": the
// files of the same names in the component's kit/ folder, compiled in by the
// build (vandrel_embed_text) byte for byte.
extern const std::string_view kKitReadme;
extern const std::string_view kKitWindowsScript;
extern const std::string_view kKitLinuxScript;

}  // namespace vandrel::os
