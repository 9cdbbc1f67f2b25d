// vprobe parts: the partition map of a source, one tab-separated line per
// partition after a header line, for comparison with other partition tools.
#include <cstdio>

#include "probe.h"
#include "source.h"
#include "vandrel/block/partition_map.h"

namespace vandrel::probe {
namespace {

int parts_command(std::span<const std::string> args) {
  if (args.size() != 1) return fail("usage: vprobe parts SOURCE");
  auto reader = open_probe_source(args[0]);
  if (!reader) return fail(reader.error().message());
  const auto map = block::detect_partitions(*reader);
  if (!map) return fail(map.error().message());
  const auto scheme = block::scheme_text(map->scheme);
  std::printf("%.*s\t%u\t%s\n", static_cast<int>(scheme.size()), scheme.data(), map->sector_size,
              map->disk_guid.value_or("").c_str());
  for (const auto& p : map->partitions) {
    std::printf("%u\t%llu\t%llu\t%llu\t%llu\t%s\t%s\t%s\t%s\n", p.index, static_cast<unsigned long long>(p.start_lba),
                static_cast<unsigned long long>(p.end_lba), static_cast<unsigned long long>(p.offset_bytes),
                static_cast<unsigned long long>(p.size_bytes), p.is_apfs ? "true" : "false", p.type_guid.c_str(),
                p.unique_guid.c_str(), p.name.c_str());
  }
  return 0;
}

}  // namespace

VANDREL_PROBE_COMMAND("parts", "parts SOURCE", parts_command);

}  // namespace vandrel::probe
