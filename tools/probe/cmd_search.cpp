// vprobe search: the entries below PATH whose names match QUERY, as a JSON
// array in the order found.
#include "apfs_source.h"
#include "json_output.h"
#include "probe.h"
#include "vandrel/core/features/search.h"

namespace vandrel::probe {
namespace {

constexpr std::string_view kUsage = "search SOURCE VOLUME PATH QUERY [--regex] [--ext E] [--limit N] [--snapshot NAME]";

int search_command(std::span<const std::string> args) {
  const auto parsed = parse_volume_args(args);
  if (!parsed) return fail(parsed.error());
  std::vector<std::string> positional;
  core::SearchQuery query;
  const auto& words = parsed->positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Reset for every word, so it only carries the value parsed for this word's --limit.
    std::uint64_t limit = 0;
    if (words[i] == "--regex") {
      query.use_regex = true;
    } else if (words[i] == "--ext" && i + 1 < words.size()) {
      query.extension = words[++i];
    } else if (words[i] == "--limit" && i + 1 < words.size() && parse_u64(words[++i], limit)) {
      query.limit = static_cast<std::size_t>(limit);
    } else if (words[i].starts_with("--")) {
      // Any other word starting with "--" is refused. "--snapshot" is not seen here, because
      // parse_volume_args has already removed it.
      return fail(fmt::format("usage: vprobe {}", kUsage));
    } else {
      positional.push_back(words[i]);
    }
  }
  // Exactly four plain words are needed: source, volume index, starting path and query.
  if (positional.size() != 4) return fail(fmt::format("usage: vprobe {}", kUsage));
  query.query = positional[3];
  const auto opened = open_probe_volume(positional[0], positional[1], parsed->snapshot);
  if (!opened) return fail(opened.error());
  const auto found = core::search(*opened->volume, positional[2], query);
  if (!found) return fail(found.error().message());
  return print_entries(*found);
}

}  // namespace

// The same kUsage text serves as the registered usage and, with "usage: vprobe " in front, as the
// error text.
VANDREL_PROBE_COMMAND("search", kUsage, search_command);

}  // namespace vandrel::probe
