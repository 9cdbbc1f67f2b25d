/*
 * Turns a profile name into a ContainerSpec describing volumes and the entries to write into them.
 * Small helpers fill in EntrySpec defaults for directories, files and special entries, and
 * generators build file content that is either prose-like or a mix of prose and random runs. Each
 * profile passes a seed into its entry lists, and files add small offsets to it, so every random
 * payload differs from the others yet is rebuilt identically on every run. An unknown name returns
 * an error naming the known profiles.
 */
#include "profiles.h"

#include <fmt/format.h>

namespace vandrel::fixture {
namespace {

// File times are kept in nanoseconds, so second offsets are scaled by this value.
constexpr std::uint64_t kSecond = 1'000'000'000ULL;
// A fixed base time that the profiles offset from, so each timed file has a set, reproducible
// timestamp.
constexpr std::uint64_t kBaseTime = 1'717'243'200ULL * kSecond;  // 2024-06-01T12:00:00Z

EntrySpec dir(std::string path, std::uint16_t mode = 0755) {
  EntrySpec entry;
  entry.path = std::move(path);
  entry.kind = EntryKind::directory;
  entry.mode = mode;
  return entry;
}

EntrySpec file(std::string path, Content content, std::uint16_t mode = 0644) {
  EntrySpec entry;
  entry.path = std::move(path);
  entry.kind = EntryKind::file;
  entry.mode = mode;
  entry.content = std::move(content);
  return entry;
}

// Symlinks get mode 0755 and every other special kind gets 0644. target holds a symlink's link
// text or, for a hard link, the path of an earlier entry. rdev is filled in only by the device
// entries.
EntrySpec special(std::string path, EntryKind kind, std::string target = {}, std::uint32_t rdev = 0) {
  EntrySpec entry;
  entry.path = std::move(path);
  entry.kind = kind;
  entry.mode = kind == EntryKind::symlink ? 0755 : 0644;
  entry.target = std::move(target);
  entry.rdev = rdev;
  return entry;
}

// A few of everything the engine must read.
std::vector<EntrySpec> basic_entries(std::uint64_t seed) {
  // Each random payload below uses seed plus a distinct small offset (1 to 5), so no two files
  // share bytes.
  std::vector<EntrySpec> entries;
  entries.push_back(dir("/Documents"));
  auto readme = file("/Documents/readme.txt", Content::text("Hello from the fixture writer.\nSecond line.\n"));
  readme.xattrs.push_back({"com.example.note", Content::text("a small inline note"), false});
  readme.xattrs.push_back({"com.example.binary", Content::random(200, seed + 1), false});
  // The offset of 123'456'789 ns leaves a fractional second, which shows whether nanoseconds
  // survive.
  readme.time_ns = kBaseTime + 123'456'789;
  entries.push_back(readme);
  auto report = file("/Documents/report.bin", Content::random(20'000, seed + 2));
  // The 10'000-byte attribute is the only one here whose third field is true; the two above pass
  // false.
  report.xattrs.push_back({"com.example.stream", Content::random(10'000, seed + 3), true});
  report.time_ns = kBaseTime + 5 * kSecond + 1'000;
  entries.push_back(report);
  entries.push_back(dir("/Documents/Nested"));
  entries.push_back(dir("/Documents/Nested/Deeper", 0700));
  entries.push_back(file("/Documents/Nested/Deeper/leaf.txt", Content::text("leaf\n")));
  entries.push_back(file("/empty.txt", Content{}));
  Content sparse;
  // Layout with block size B: one literal block of 'S', a 3B hole, 2B of random data, a 2B hole,
  // then a 22-byte literal tail, for a total of 8B + 22. Hole segments carry their length in the
  // third field, while literal segments take their length from the string.
  sparse.segments.push_back({Segment::Kind::literal, std::string(kBlockSize, 'S'), 0, 0});
  sparse.segments.push_back({Segment::Kind::hole, {}, 3 * kBlockSize, 0});
  sparse.segments.push_back({Segment::Kind::random, {}, 2 * kBlockSize, seed + 4});
  sparse.segments.push_back({Segment::Kind::hole, {}, 2 * kBlockSize, 0});
  sparse.segments.push_back({Segment::Kind::literal, "tail of a sparse file\n", 0, 0});
  entries.push_back(file("/sparse.bin", std::move(sparse)));
  auto secret = file("/secret.txt", Content::text("owned by root\n"), 0600);
  secret.uid = 0;
  secret.gid = 0;
  entries.push_back(secret);
  entries.push_back(file("/run.sh", Content::text("#!/bin/sh\necho hello\n"), 0755));
  entries.push_back(file("/.hidden", Content::text("dot file\n")));
  // One target is relative and resolves to a real file; the next is absolute and resolves to
  // nothing.
  entries.push_back(special("/readme-link", EntryKind::symlink, "Documents/readme.txt"));
  entries.push_back(special("/dangling-link", EntryKind::symlink, "/nowhere/at/all"));
  // Together with the original readme, these two hard links give three names for one file.
  entries.push_back(special("/hardlink.txt", EntryKind::hard_link, "/Documents/readme.txt"));
  entries.push_back(special("/Documents/Nested/second-hardlink.txt", EntryKind::hard_link, "/Documents/readme.txt"));
  entries.push_back(special("/pipe", EntryKind::fifo));
  entries.push_back(special("/tty0", EntryKind::char_device, {}, (4u << 24) | 0));
  entries.push_back(special("/disk0", EntryKind::block_device, {}, (1u << 24) | 0));
  entries.push_back(file("/Ünïcødé café.txt", Content::text("accents\n")));
  entries.push_back(dir("/日本語"));
  entries.push_back(file("/日本語/ファイル.txt", Content::text("japanese\n")));
  entries.push_back(file("/emoji 🎉 party.txt", Content::text("party\n")));
  // Three full blocks plus 17 bytes, so the data spans four blocks and the last one is only partly
  // filled.
  entries.push_back(file("/Documents/multi-block.bin", Content::random(3 * kBlockSize + 17, seed + 5)));
  return entries;
}

// Adds 8 top folders, each with 6 branches of 6 files: 56 directories and 288 files on top of the
// basic set.
std::vector<EntrySpec> deep_entries(std::uint64_t seed) {
  std::vector<EntrySpec> entries = basic_entries(seed);
  for (int a = 0; a < 8; ++a) {
    const std::string top = fmt::format("/tree{:02}", a);
    entries.push_back(dir(top));
    for (int b = 0; b < 6; ++b) {
      const std::string middle = fmt::format("{}/branch{:02}", top, b);
      entries.push_back(dir(middle));
      for (int c = 0; c < 6; ++c) {
        const std::string path = fmt::format("{}/leaf{:02}.txt", middle, c);
        entries.push_back(file(path, Content::text(fmt::format("{} {}\n", path, seed))));
      }
    }
  }
  return entries;
}

VolumeSpec volume(std::string name, std::uint16_t role, bool case_sensitive, std::vector<EntrySpec> entries) {
  VolumeSpec spec;
  spec.name = std::move(name);
  spec.role = role;
  spec.case_sensitive = case_sensitive;
  spec.entries = std::move(entries);
  return spec;
}

// Text that compresses well, and text with random runs in it.
Content prose(std::size_t length, std::uint64_t seed) {
  std::string text;
  // Numbered lines are appended until the text reaches the requested length, then the text is cut,
  // so the last line may end mid-word. The line*line % 97 term keeps neighbouring lines from being
  // identical.
  for (std::uint64_t line = 0; text.size() < length; ++line)
    text += fmt::format("{:06} the quick brown fox {} jumps over the lazy dog {}\n", line, seed, line * line % 97);
  text.resize(length);
  return Content::text(std::move(text));
}

Content mixed(std::size_t length, std::uint64_t seed) {
  Content content;
  // Even parts are prose of up to 40'000 bytes and odd parts are random runs of up to 30'000, each
  // seeded with seed + part. For example, 100'000 bytes becomes prose 40'000, random 30'000, then
  // prose 30'000.
  for (std::uint64_t part = 0; content.size() < length; ++part) {
    const std::uint64_t left = length - content.size();
    if (part % 2 == 0) {
      Content text = prose(std::min<std::uint64_t>(left, 40'000), seed + part);
      // Only the first segment of the prose result is kept.
      content.segments.push_back(text.segments.front());
    } else {
      content.segments.push_back({Segment::Kind::random, {}, std::min<std::uint64_t>(left, 30'000), seed + part});
    }
  }
  return content;
}

// stored and lzfse_raw are copied straight onto the entry's compression settings; file() has
// already set the path and mode 0644.
EntrySpec compressed(std::string path, Content content, Compression kind, bool stored = false, bool lzfse_raw = false) {
  EntrySpec entry = file(std::move(path), std::move(content));
  entry.compression.kind = kind;
  entry.compression.stored_chunks = stored;
  entry.compression.lzfse_raw = lzfse_raw;
  return entry;
}

// Every decmpfs kind, inline and in a resource fork, compressed and stored,
// across several 64 KiB chunks; and sparse files.
std::vector<EntrySpec> compressed_entries(std::uint64_t seed) {
  using C = Compression;
  std::vector<EntrySpec> entries;
  entries.push_back(dir("/zlib"));
  entries.push_back(compressed("/zlib/inline.txt", prose(3000, seed), C::zlib_inline));
  entries.push_back(compressed("/zlib/inline-stored.bin", Content::random(300, seed + 1), C::zlib_inline, true));
  // 200'000 bytes spans four 64 KiB chunks, the last one partial.
  entries.push_back(compressed("/zlib/fork.bin", mixed(200'000, seed + 2), C::zlib_fork));
  entries.push_back(compressed("/zlib/fork-stored.bin", mixed(150'000, seed + 3), C::zlib_fork, true));
  entries.push_back(dir("/lzvn"));
  entries.push_back(compressed("/lzvn/inline.txt", prose(2500, seed + 4), C::lzvn_inline));
  entries.push_back(compressed("/lzvn/inline-stored.bin", Content::random(500, seed + 5), C::lzvn_inline, true));
  // Too large to be kept inside its record: the decmpfs value gets a stream.
  entries.push_back(compressed("/lzvn/inline-big.bin", mixed(20'000, seed + 6), C::lzvn_inline));
  entries.push_back(compressed("/lzvn/fork.txt", prose(300'000, seed + 7), C::lzvn_fork));
  entries.push_back(compressed("/lzvn/fork-stored.bin", mixed(200'000, seed + 8), C::lzvn_fork, true));
  entries.push_back(dir("/lzfse"));
  entries.push_back(compressed("/lzfse/inline.txt", prose(3500, seed + 9), C::lzfse_inline));
  entries.push_back(compressed("/lzfse/inline-raw.txt", prose(1000, seed + 10), C::lzfse_inline, false, true));
  entries.push_back(compressed("/lzfse/inline-stored.txt", prose(700, seed + 11), C::lzfse_inline, true));
  entries.push_back(compressed("/lzfse/fork.txt", mixed(180'000, seed + 12), C::lzfse_fork));
  entries.push_back(compressed("/lzfse/fork-raw.bin", mixed(140'000, seed + 13), C::lzfse_fork, false, true));
  // 131'072 is exactly two 64 KiB chunks, so this file has no partial last chunk.
  entries.push_back(compressed("/lzfse/fork-stored.bin", mixed(131'072, seed + 14), C::lzfse_fork, true));
  entries.push_back(compressed("/raw-inline.txt", prose(900, seed + 15), C::raw_inline));
  // Empty files, one with fork compression and one with inline compression, cover the zero-length
  // case for each layout.
  entries.push_back(compressed("/empty-fork", Content{}, C::lzvn_fork));
  entries.push_back(compressed("/empty-inline", Content{}, C::zlib_inline));
  Content sparse;
  // The file starts with a 2-block hole, then 3 random blocks, a 5-block hole and one literal
  // block.
  sparse.segments.push_back({Segment::Kind::hole, {}, 2 * kBlockSize, 0});
  sparse.segments.push_back({Segment::Kind::random, {}, 3 * kBlockSize, seed + 16});
  sparse.segments.push_back({Segment::Kind::hole, {}, 5 * kBlockSize, 0});
  sparse.segments.push_back({Segment::Kind::literal, "middle\n", 0, 0});
  // Pads the short literal with 'm' to exactly one block.
  sparse.segments.back().literal.resize(kBlockSize, 'm');
  // The trailing hole is 300 blocks plus 123 bytes, so the file ends inside a hole and off a block
  // boundary, at a total length of 311 blocks plus 123 bytes.
  sparse.segments.push_back({Segment::Kind::hole, {}, 300 * kBlockSize + 123, 0});
  entries.push_back(file("/sparse-ends.bin", std::move(sparse)));
  return entries;
}

std::string fixed_key(std::size_t length, unsigned step) {
  std::string key(length, '\0');
  // Byte i is (i * step + 3) mod 256; for step 7 the key starts 3, 10, 17, 24. The result is
  // deterministic and needs no seed.
  for (std::size_t i = 0; i < length; ++i) key[i] = static_cast<char>((i * step + 3) & 0xff);
  return key;
}

// Names that a user can make and a path text can get wrong: surrounding
// blanks, a trailing carriage return (every volume converted from the older
// Mac format has such a folder), tabs, a backslash beside a real "a/b", one
// accented name in both Unicode forms, and a name mixing the two forms.
std::vector<EntrySpec> names_entries() {
  std::vector<EntrySpec> entries;
  // The folder name ends in a carriage return, and the file below sits inside it, so the whole
  // path must keep the character.
  entries.push_back(dir("/.HFS+ Private Directory Data\r"));
  entries.push_back(file("/.HFS+ Private Directory Data\r/iNode12", Content::text("hidden link target\n")));
  entries.push_back(file("/notes ", Content::text("trailing blank\n")));
  entries.push_back(file("/ leading", Content::text("leading blank\n")));
  entries.push_back(dir("/\ttabbed\t"));
  entries.push_back(file("/\ttabbed\t/inner.txt", Content::text("inside a tabbed folder\n")));
  // A single name at the root that contains a backslash, kept distinct from the file b inside the
  // folder a created just below.
  entries.push_back(file("/a\\b", Content::text("one name with a backslash\n")));
  entries.push_back(dir("/a"));
  entries.push_back(file("/a/b", Content::text("b inside a\n")));
  // The second name carries a " decomposed" suffix, so after canonical decomposition the two names
  // still differ and do not collide in one directory.
  entries.push_back(file("/caf\xc3\xa9", Content::text("composed\n")));
  entries.push_back(file("/cafe\xcc\x81 decomposed", Content::text("decomposed\n")));
  entries.push_back(dir("/mixed \xc3\xa9 e\xcc\x81"));
  // This file name ends in a tab, inside a folder whose name mixes both forms.
  entries.push_back(file("/mixed \xc3\xa9 e\xcc\x81/\xc3\xa9t\xc3\xa9\t", Content::text("mixed forms\n")));
  return entries;
}

// Each single profile has one case-insensitive volume with role 0, and the same seed is given to
// the spec and to its entry builder.
ContainerSpec single(std::string name, std::vector<EntrySpec> entries, std::uint64_t seed) {
  ContainerSpec spec;
  spec.seed = seed;
  spec.volumes.push_back(volume(std::move(name), 0, false, std::move(entries)));
  return spec;
}

}  // namespace

// Every call builds a new spec from scratch, and each branch sets its own seed.
std::expected<ContainerSpec, std::string> profile_spec(const std::string& name) {
  if (name == "basic") return single("Fixture", basic_entries(1), 1);
  if (name == "deep") {
    ContainerSpec spec = single("Deep", deep_entries(2), 2);
    // Small nodes make both kinds of tree several levels deep.
    spec.fs_fanout = 6;
    spec.omap_fanout = 4;
    return spec;
  }
  if (name == "multi") {
    ContainerSpec spec;
    spec.seed = 3;
    // Three volumes with roles 1, 64 and 0; only the third is case-sensitive.
    spec.volumes.push_back(volume("Macintosh HD", 1, false, basic_entries(3)));
    std::vector<EntrySpec> data;
    data.push_back(dir("/Users"));
    data.push_back(dir("/Users/Shared", 0777));
    data.push_back(file("/Users/Shared/notes.txt", Content::text("shared notes\n")));
    // On this case-insensitive volume the name is folded before hashing, and full case folding
    // turns ß into ss.
    data.push_back(file("/Users/Shared/Straße.txt", Content::text("street\n")));
    spec.volumes.push_back(volume("Data", 64, false, std::move(data)));
    std::vector<EntrySpec> sensitive;
    // These three names differ only in case, as do Dir and dir below, so all of them can coexist
    // only because this volume is case-sensitive.
    sensitive.push_back(file("/Readme", Content::text("upper R\n")));
    sensitive.push_back(file("/README", Content::text("all upper\n")));
    sensitive.push_back(file("/readme", Content::text("all lower\n")));
    sensitive.push_back(dir("/Dir"));
    sensitive.push_back(dir("/dir"));
    sensitive.push_back(file("/dir/x", Content::text("x\n")));
    spec.volumes.push_back(volume("CaseSensitive", 0, true, std::move(sensitive)));
    return spec;
  }
  if (name == "large") {
    std::vector<EntrySpec> entries;
    entries.reserve(200'000);
    // 2000 folders of 99 files make 198'000 files plus 2000 directories, which is exactly the
    // 200'000 entries reserved.
    for (int d = 0; d < 2000; ++d) {
      const std::string folder = fmt::format("/d{:04}", d);
      entries.push_back(dir(folder));
      for (int f = 0; f < 99; ++f) {
        EntrySpec entry =
            file(fmt::format("{}/f{:02}.txt", folder, f), Content::text(fmt::format("file {} of folder {}\n", f, d)));
        // d * 100 + f is unique because f stays below 100, so files are spaced 1'001'000 ns apart
        // with no two times alike; the largest product, 199'999, fits in an int.
        entry.time_ns = kBaseTime + static_cast<std::uint64_t>(d * 100 + f) * 1'001'000ULL;
        entries.push_back(std::move(entry));
      }
    }
    ContainerSpec spec = single("Large", std::move(entries), 4);
    return spec;
  }
  if (name == "bigfile") {
    std::vector<EntrySpec> entries;
    // A single 1 GiB random file (1 << 30 bytes).
    entries.push_back(file("/big.bin", Content::random(1ULL << 30, 5)));
    return single("Big", std::move(entries), 5);
  }
  if (name == "compressed") return single("Compressed", compressed_entries(6), 6);
  if (name == "names") {
    ContainerSpec spec;
    spec.seed = 9;
    spec.volumes.push_back(volume("Names", 0, false, names_entries()));
    spec.volumes.push_back(volume("NamesSensitive", 0, true, names_entries()));
    return spec;
  }
  if (name == "sealed") {
    ContainerSpec spec;
    spec.seed = 7;
    std::vector<EntrySpec> entries = basic_entries(7);
    // The extra 300'000-byte mixed file has a fixed content seed of 70, independent of the profile
    // seed.
    entries.push_back(file("/big-sealed.bin", mixed(300'000, 70)));
    VolumeSpec system = volume("System", 1, false, std::move(entries));
    system.sealed = true;
    spec.volumes.push_back(std::move(system));
    spec.fs_fanout = 8;  // index nodes in the file-extent tree too
    return spec;
  }
  // Two keyed volumes: a 32-byte key on a case-insensitive volume, and a 64-byte key with one_key
  // set on a case-sensitive one.
  if (name == "encrypted") {
    ContainerSpec spec;
    spec.seed = 8;
    std::vector<EntrySpec> entries = basic_entries(8);
    entries.push_back(compressed("/lzvn-fork.txt", prose(150'000, 80), Compression::lzvn_fork));
    entries.push_back(compressed("/zlib-inline.txt", prose(2000, 81), Compression::zlib_inline));
    VolumeSpec per_extent = volume("Encrypted", 0, false, std::move(entries));
    per_extent.key = fixed_key(32, 7);
    spec.volumes.push_back(std::move(per_extent));
    std::vector<EntrySpec> few;
    few.push_back(file("/one-key.bin", Content::random(70'000, 82)));
    few.push_back(dir("/docs"));
    few.push_back(file("/docs/note.txt", Content::text("one key for every extent\n")));
    VolumeSpec one_key = volume("OneKey", 0, true, std::move(few));
    one_key.key = fixed_key(64, 13);
    one_key.one_key = true;
    spec.volumes.push_back(std::move(one_key));
    return spec;
  }
  // The first volume sets an iteration count but no salt, the second sets a salt but no iteration
  // count, and the third has no key at all.
  if (name == "passphrase") {
    // Volumes unlocked through keybags: AES-128-XTS and AES-256-XTS keys,
    // beside a plain volume that needs none.
    ContainerSpec spec;
    spec.seed = 9;
    std::vector<EntrySpec> entries = basic_entries(9);
    entries.push_back(compressed("/lzfse-fork.txt", prose(90'000, 90), Compression::lzfse_fork));
    VolumeSpec first = volume("Vault", 0, false, std::move(entries));
    first.key = fixed_key(32, 11);
    first.passphrase = "correct horse battery staple";
    first.iterations = 2000;
    spec.volumes.push_back(std::move(first));
    std::vector<EntrySpec> few;
    few.push_back(file("/secret.bin", Content::random(50'000, 91)));
    VolumeSpec second = volume("Vault256", 0, true, std::move(few));
    second.key = fixed_key(64, 17);
    second.passphrase = "pässwörd";
    second.salt = "fixed salt";
    spec.volumes.push_back(std::move(second));
    std::vector<EntrySpec> plain;
    plain.push_back(file("/readme.txt", Content::text("not encrypted\n")));
    spec.volumes.push_back(volume("Plain", 0, false, std::move(plain)));
    return spec;
  }
  // The message lists every profile name handled above.
  return std::unexpected(fmt::format(
      "unknown profile \"{}\" (basic, deep, multi, large, bigfile, compressed, sealed, encrypted, names, passphrase)",
      name));
}

}  // namespace vandrel::fixture
