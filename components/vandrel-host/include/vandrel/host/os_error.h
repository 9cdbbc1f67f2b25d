#pragma once

#include <string>

namespace vandrel::host {

// "{description} (os error {number})", the English description of an errno
// value as the C library gives it.
[[nodiscard]] std::string os_error_text(int error_number);

}  // namespace vandrel::host
