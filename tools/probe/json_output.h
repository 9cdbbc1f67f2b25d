#pragma once

#include <span>
#include <string>

#include "probe.h"
#include "vandrel/app/replies/json_writer.h"
#include "vandrel/app/replies/record_json.h"
#include "vandrel/core/volume/entries.h"

namespace vandrel::probe {

// Prints entries to standard output as a JSON array indented by two, as the
// JSON library's dump(2) writes it, and returns the exit status. The text
// goes out in pieces as it is written, so a wide folder's JSON never sits in
// memory whole. A name that is not UTF-8 ends the output with an error.
int print_entries(std::span<const core::FileEntry> entries);

// Prints one record (or list) to standard output as JSON indented by two and a
// line end, and returns the exit status. A text that is not UTF-8 is an error
// and nothing is printed, unless `invalid` replaces it.
template <typename T>
int print_json(const T& value, app::InvalidUtf8 invalid = app::InvalidUtf8::fail) {
  std::string text;
  app::JsonWriter out(text, 2, invalid);
  write_json(out, value);
  if (out.error()) return fail(*out.error());
  text += '\n';
  if (!write_all(reinterpret_cast<const std::byte*>(text.data()), text.size()))
    return fail("cannot write to standard output");
  return 0;
}

}  // namespace vandrel::probe
