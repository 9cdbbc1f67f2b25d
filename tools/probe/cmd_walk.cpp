// vprobe walk: every entry below a path, depth first, one line each:
// KIND<TAB>SIZE<TAB>PATH.
#include <cstdio>
#include <unordered_set>

#include "apfs_source.h"
#include "probe.h"
#include "vandrel/core/format/file_kind.h"

namespace vandrel::probe {
namespace {

// Directories are entered once each, so a directory record that points back
// at an ancestor cannot make the walk endless.
constexpr std::size_t kMaxDepth = 512;

struct Walk {
  const core::ApfsVolume& volume;
  std::unordered_set<std::uint64_t> entered;
  std::string error;

  bool visit(const core::InodeRecord& directory, const std::string& path, std::size_t depth) {
    if (depth > kMaxDepth) {
      error = "directory nesting deeper than 512 levels at " + path;
      return false;
    }
    if (!entered.insert(directory.inode).second) return true;
    auto entries = volume.list_directory(directory, path);
    if (!entries) {
      error = entries.error().message();
      return false;
    }
    for (const auto& entry : *entries) {
      const auto kind = core::file_kind_text(entry.kind);
      std::printf("%.*s\t%llu\t%s\n", static_cast<int>(kind.size()), kind.data(),
                  static_cast<unsigned long long>(entry.size_bytes), entry.path.c_str());
      // A listing shows an entry whose inode cannot be read from its record,
      // with mode 0 (no real inode has it); the walk ends with its error.
      if (entry.kind != core::FileKind::directory && entry.mode != 0) continue;
      auto child = volume.tree().read_inode(entry.inode);
      if (!child) {
        error = child.error().message();
        return false;
      }
      if (entry.kind != core::FileKind::directory) continue;
      if (!visit(*child, entry.path, depth + 1)) return false;
    }
    return true;
  }
};

int walk_command(std::span<const std::string> args) {
  const auto parsed = parse_volume_args(args);
  if (!parsed || (parsed->positional.size() != 2 && parsed->positional.size() != 3))
    return fail("usage: vprobe walk SOURCE VOLUME [PATH] [--snapshot NAME]");
  const auto& positional = parsed->positional;
  const auto opened = open_probe_volume(positional[0], positional[1], parsed->snapshot);
  if (!opened) return fail(opened.error());
  const auto start = opened->volume->resolve_path(positional.size() == 3 ? positional[2] : "/");
  if (!start) return fail(start.error().message());
  Walk walk{*opened->volume, {}, {}};
  if (!walk.visit(start->first, start->second, 0)) return fail(walk.error);
  return 0;
}

}  // namespace

VANDREL_PROBE_COMMAND("walk", "walk SOURCE VOLUME [PATH] [--snapshot NAME]", walk_command);

}  // namespace vandrel::probe
