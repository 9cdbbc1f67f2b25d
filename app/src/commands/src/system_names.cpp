/*
 * Reads the kernel's system name through uname and lowercases it, or gives "unknown" when uname
 * fails.
 */
#include "system_names.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>

namespace vandrel::app {

std::string system_os_name() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  std::string os(names.sysname);
  std::ranges::transform(os, os.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return os;
}

}  // namespace vandrel::app
