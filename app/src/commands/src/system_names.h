#pragma once

#include <string>

namespace vandrel::app {

// The running system's name in lower case ("linux") and its machine
// ("x86_64", "aarch64"), as the kernel reports them.
[[nodiscard]] std::string system_os_name();
[[nodiscard]] std::string system_machine_name();

}  // namespace vandrel::app
