/*
 * Streams directory entries as one indented JSON array. The text is written out whenever it passes
 * kFlushBytes, so memory stays near one flush's worth however many entries there are.
 */
#include "json_output.h"

namespace vandrel::probe {
namespace {

// How much text gathers before it is written out.
constexpr std::size_t kFlushBytes = 256 * 1024;

bool flush(std::string& text) {
  const bool wrote = write_all(reinterpret_cast<const std::byte*>(text.data()), text.size());
  text.clear();
  return wrote;
}

}  // namespace

int print_entries(std::span<const core::FileEntry> entries) {
  std::string text;
  text.reserve(kFlushBytes + 4096);
  app::JsonWriter out(text, 2);
  out.begin_array();
  for (const core::FileEntry& entry : entries) {
    app::write_json(out, entry);
    if (out.error()) return fail(*out.error());
    // An early return leaves the array unclosed, so standard output holds a cut-off array and the
    // error goes to stderr.
    if (text.size() >= kFlushBytes && !flush(text)) return fail("cannot write to standard output");
  }
  out.end_array();
  text += '\n';
  if (!flush(text)) return fail("cannot write to standard output");
  return 0;
}

}  // namespace vandrel::probe
