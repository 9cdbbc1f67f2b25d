#pragma once

#include <string>

namespace vandrel::app {

// The running system's name in lower case ("linux"), as the kernel reports it.
[[nodiscard]] std::string system_os_name();

}  // namespace vandrel::app
