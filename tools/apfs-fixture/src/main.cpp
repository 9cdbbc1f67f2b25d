// apfs-fixture: writes APFS containers with known content for tests and
// benchmarks, and damaged copies of them.
//
//   apfs-fixture profile NAME OUT [--wrap gpt|mbr|udif|sparsebundle]
//   apfs-fixture write DESCRIPTION.json OUT [--wrap gpt|mbr|udif|sparsebundle]
//   apfs-fixture mutate KIND IN OUT
//
// profile and write also write OUT.manifest.json. The same inputs always give
// the same bytes.

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "container.h"
#include "description.h"
#include "manifest.h"
#include "mutate.h"
#include "profiles.h"
#include "wrappers.h"

namespace {

using namespace vandrel::fixture;

// Printed in full after every argument error and by help; the write example is a minimal
// description with one volume holding one text file.
constexpr const char* kUsage =
    "usage:\n"
    "  apfs-fixture profile NAME OUT [--wrap gpt|mbr|udif|sparsebundle]\n"
    "      NAME: basic, deep, multi, large (200,000 entries), bigfile (one 1 GiB file),\n"
    "            compressed (every decmpfs kind, sparse files), sealed (file-extent tree),\n"
    "            encrypted (two volumes; their keys are in the manifest),\n"
    "            passphrase (keybags; the passphrases are in the manifest)\n"
    "  apfs-fixture write DESCRIPTION.json OUT [--wrap gpt|mbr|udif|sparsebundle]\n"
    "      DESCRIPTION.json: "
    "{\"seed\":1,\"volumes\":[{\"name\":\"V\",\"entries\":[{\"path\":\"/a\",\"kind\":\"file\",\"text\":\"hi\"}]}]}\n"
    "  apfs-fixture mutate KIND IN OUT\n"
    "      KIND: checkpoint-checksum, block-size, btree-cycle, shared-subtree, address-past-end,\n"
    "            truncated, huge-count, huge-size, no-snapshot-tree, snapshot-child-checksum,\n"
    "            snapshot-tree-cycle, snapshot-equal-xids, snapshot-short-record, snapshot-sblock-zero,\n"
    "            snapshot-sblock-free, snapshot-sblock-foreign, old-checkpoint, newest-omap, omap-node,\n"
    "            volume-omap-node, fs-leaf, volume-superblock, foreign-node, bad-key-offset,\n"
    "            moved-extent\n";

// Reports to stderr with the tool's prefix and returns exit status 1, so each caller can return
// its result directly as the process status.
int fail(const std::string& message) {
  std::fprintf(stderr, "apfs-fixture: %s\n", message.c_str());
  return 1;
}

// Builds the container once, then writes the image in the chosen wrapper to `out` and the manifest
// beside it; the first failure stops the chain, so a manifest is written only after its image was.
int write_container(const ContainerSpec& spec, const std::string& out, Wrap wrap) {
  auto built = build_container(spec);
  if (!built) return fail(built.error());
  if (auto ok = write_wrapped(built->image, wrap, out); !ok) return fail(ok.error());
  if (auto ok = write_manifest(built->manifest, out + ".manifest.json"); !ok) return fail(ok.error());
  return 0;
}

// `args` excludes the program name, so args[0] is the command word.
int run(const std::vector<std::string>& args) {
  if (args.empty()) return fail(std::string("missing command\n") + kUsage);
  const std::string& command = args[0];
  if (command == "profile" || command == "write") {
    Wrap wrap = Wrap::none;
    // The wrap option is accepted only as the last two of exactly five words, e.g. `profile basic
    // out.img --wrap gpt`; any other count but 3, or a fifth word without --wrap before it, is
    // rejected.
    if (args.size() == 5 && args[3] == "--wrap") {
      auto parsed = parse_wrap(args[4]);
      if (!parsed) return fail(parsed.error());
      wrap = *parsed;
    } else if (args.size() != 3) {
      return fail(std::string("wrong arguments\n") + kUsage);
    }
    // Both sources give a ContainerSpec, so everything after this is shared by profile and write.
    auto spec = command == "profile" ? profile_spec(args[1]) : read_description(args[1]);
    if (!spec) return fail(spec.error());
    return write_container(*spec, args[2], wrap);
  }
  if (command == "mutate") {
    if (args.size() != 4) return fail(std::string("wrong arguments\n") + kUsage);
    if (auto ok = mutate_image(args[1], args[2], args[3]); !ok) return fail(ok.error());
    return 0;
  }
  // Help words are checked only after the real commands; anything else is an unknown command.
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return fail(fmt::format("unknown command \"{}\"\n{}", command, kUsage));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Any std::exception escaping a step becomes a message and exit status 1 instead of ending the
  // process uncaught.
  try {
    return run(args);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}
