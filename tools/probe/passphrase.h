#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "vandrel/core/volume/container.h"

namespace vandrel::probe {

// Takes "--passphrase-file FILE" out of a command's arguments and remembers
// FILE for the volume commands; false when the option lacks its FILE.
[[nodiscard]] bool take_passphrase_option(std::vector<std::string>& args);

// Whether "--passphrase-file" was given.
[[nodiscard]] bool has_passphrase_file();

// When a passphrase file was given, unlocks volume `index` of the container
// with the file's content (one trailing newline dropped). The passphrase is
// never taken on the command line, and its bytes are wiped after use.
[[nodiscard]] std::expected<void, std::string> unlock_if_asked(core::ApfsContainer& container, std::size_t index);

}  // namespace vandrel::probe
