#pragma once

#include <span>

#include "vandrel/core/volume/entries.h"

namespace vandrel::probe {

// Prints entries to standard output as a JSON array indented by two, as the
// JSON library's dump(2) writes it, and returns the exit status. The text
// goes out in pieces as it is written, so a wide folder's JSON never sits in
// memory whole. A name that is not UTF-8 ends the output with an error.
int print_entries(std::span<const core::FileEntry> entries);

}  // namespace vandrel::probe
