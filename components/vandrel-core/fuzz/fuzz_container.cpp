// libFuzzer target: a whole container image from the input, opened, its
// volumes listed two levels deep, every listed path detailed and its file
// data read; then the whole-volume walks (search, space analysis) and the
// snapshots, each opened and listed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vandrel/core/features/search.h"
#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/features/space.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/testing/span_reader.h"

namespace {

using namespace vandrel;

void list(const core::ApfsVolume& volume, const std::string& path, int depth) {
  const auto entries = volume.list_dir(path);
  if (!entries) return;
  for (const auto& entry : *entries) {
    (void)volume.stat(entry.path);
    // File data too: a first piece and one past the first 64 KiB chunk.
    if (entry.kind == core::FileKind::file) {
      (void)volume.read_file_range(entry.path, 0, 65'536);
      (void)volume.read_file_range(entry.path, 65'530, 100);
    }
    if (entry.kind == core::FileKind::directory && depth < 2) list(volume, entry.path, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reader =
      std::make_shared<testing::SpanReader>(host::Bytes(reinterpret_cast<const std::byte*>(data), size));
  const auto container = core::ApfsContainer::open(reader);
  if (!container) return 0;
  (void)(*container)->summary();
  for (std::size_t index = 0; index < (*container)->volumes().size(); ++index) {
    const auto volume = (*container)->open_volume(index);
    if (!volume) continue;
    list(**volume, "/", 0);
    (void)core::search(**volume, "/", core::SearchQuery{.query = "a", .use_regex = true});
    (void)core::analyze_space(**volume, "/");
    for (const auto& snapshot : core::list_snapshots(**volume)) {
      const auto view = core::at_snapshot(**volume, snapshot.name);
      if (view) list(**view, "/", 1);
    }
  }
  return 0;
}
