// vprobe walk: every entry below a path, depth first, one line each:
// KIND<TAB>SIZE<TAB>PATH.
#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "apfs_source.h"
#include "probe.h"
#include "vandrel/core/format/file_kind.h"

namespace vandrel::probe {
namespace {

// Directories are entered once each, so a directory record that points back
// at an ancestor cannot make the walk endless.
constexpr std::size_t kMaxDepth = 512;
// Lines are written out in pieces of about this many bytes.
constexpr std::size_t kOutputPiece = std::size_t{1} << 16;

struct Walk {
  const core::ApfsVolume& volume;
  std::unordered_set<std::uint64_t> entered;
  std::string error;
  std::string out;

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
      print_line(entry);
      if (entry.mode != 0) {
        if (entry.kind != core::FileKind::directory) continue;
        // The listing has just read the folder's inode: what a listing asks
        // of it is its id and its mode.
        const core::InodeRecord child{.inode = entry.inode, .mode = entry.mode};
        if (!visit(child, entry.path, depth + 1)) return false;
        continue;
      }
      // A listing shows an entry whose inode cannot be read from its record,
      // with mode 0 (no real inode has it); the walk ends with its error.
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

  // KIND<TAB>SIZE<TAB>PATH, gathered with the lines before it and written in
  // large pieces.
  void print_line(const core::FileEntry& entry) {
    out += core::file_kind_text(entry.kind);
    out += '\t';
    std::array<char, 24> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), entry.size_bytes);
    out.append(digits.data(), written.ptr);
    out += '\t';
    out += entry.path;
    out += '\n';
    if (out.size() >= kOutputPiece) flush();
  }

  void flush() {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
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
  Walk walk{*opened->volume, {}, {}, {}};
  const bool walked = walk.visit(start->first, start->second, 0);
  // The lines found before an error are shown before it.
  walk.flush();
  if (!walked) return fail(walk.error);
  return 0;
}

}  // namespace

VANDREL_PROBE_COMMAND("walk", "walk SOURCE VOLUME [PATH] [--snapshot NAME]", walk_command);

}  // namespace vandrel::probe
