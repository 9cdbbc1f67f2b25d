// Damaged copies of fixture profiles read through the volume view: every
// outcome is either the intact copy's answer or an error, never a different
// answer given as success. A listing shows every entry its directory records
// name, listing an entry whose inode cannot be read from its record.
// Verification of every damaged copy visits each block at most once.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "fixture_images.h"
#include "vandrel/block/base64.h"
#include "vandrel/core/base/text.h"
#include "vandrel/core/features/export.h"
#include "vandrel/core/features/space.h"
#include "vandrel/core/features/verify.h"
#include "report_text.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/image_writer/image_writer.h"

namespace vandrel::core {
namespace {

namespace fs = std::filesystem;
using test::Images;
using test::open_session;

// What the intact volume answers, path by path.
struct Intact {
  std::map<std::string, std::vector<FileEntry>> listings;  // by directory path
  std::map<std::string, FileStat> stats;                   // by path
  std::map<std::string, host::Buffer> files;               // by path
};

Intact read_intact(const ApfsVolume& volume) {
  Intact intact;
  std::vector<std::string> pending{"/"};
  while (!pending.empty() && intact.listings.size() < 200) {
    const std::string dir = pending.back();
    pending.pop_back();
    auto entries = volume.list_dir(dir);
    EXPECT_TRUE(entries) << dir;
    if (!entries) continue;
    for (const FileEntry& entry : *entries) {
      if (auto stat = volume.stat(entry.path)) intact.stats[entry.path] = *std::move(stat);
      if (entry.kind == FileKind::directory) pending.push_back(entry.path);
      if (entry.kind == FileKind::file && entry.size_bytes < (std::uint64_t{8} << 20)) {
        if (auto data = volume.read_file_all(entry.path)) intact.files[entry.path] = *std::move(data);
      }
    }
    intact.listings[dir] = *std::move(entries);
  }
  return intact;
}

struct Outcome {
  std::size_t errors = 0;
  std::size_t unreadable_entries = 0;  // listed from their directory record
  std::vector<std::string> wrong;      // answers that differ, given as success
};

bool is_unreadable(const FileEntry& entry) { return entry.mode == 0 && !entry.modified_iso; }

Outcome compare(const Intact& intact, const fs::path& damaged) {
  Outcome outcome;
  auto session = ApfsSession::open(damaged);
  if (!session) return {.errors = 1, .unreadable_entries = 0, .wrong = {}};
  auto volume = (*session)->container()->open_volume(0);
  if (!volume) return {.errors = 1, .unreadable_entries = 0, .wrong = {}};
  const ApfsVolume& view = **volume;
  for (const auto& [dir, expected] : intact.listings) {
    auto listed = view.list_dir(dir);
    if (!listed) {
      ++outcome.errors;
      continue;
    }
    if (listed->size() != expected.size()) {
      outcome.wrong.push_back(fmt::format("{} lists {} entries, not {}", dir, listed->size(), expected.size()));
      continue;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const FileEntry& got = (*listed)[i];
      if (got == expected[i]) continue;
      if (got.name == expected[i].name && got.inode == expected[i].inode && is_unreadable(got) &&
          !view.stat(got.path)) {
        ++outcome.unreadable_entries;
        continue;
      }
      outcome.wrong.push_back(
          fmt::format("{}: {} instead of {}", dir, test::entry_text(got), test::entry_text(expected[i])));
    }
  }
  for (const auto& [path, expected] : intact.stats) {
    auto stat = view.stat(path);
    if (!stat) {
      ++outcome.errors;
    } else if (*stat != expected) {
      outcome.wrong.push_back(fmt::format("stat {} differs", path));
    }
  }
  for (const auto& [path, expected] : intact.files) {
    auto data = view.read_file_all(path);
    if (!data) {
      ++outcome.errors;
    } else if (*data != expected) {
      outcome.wrong.push_back(fmt::format("{} reads other bytes", path));
    }
  }
  return outcome;
}

// However its counts and pointers are damaged, a verification loads each
// block at most once (the checkpoint copies are counted apart), and names at
// most 25 problems per item.
void expect_bounded_verification(const fs::path& damaged) {
  auto session = ApfsSession::open(damaged);
  if (!session) return;
  const ApfsContainer& container = *(*session)->container();
  const IntegrityReport report = verify_container(container);
  EXPECT_LE(report.total_blocks_checked, container.superblock().block_count + container.checkpoints().size());
  EXPECT_LE(report.total_blocks_failed, container.superblock().block_count * 4);
  for (const IntegrityCheckItem& item : report.checks) {
    std::size_t parts = 1;
    for (std::size_t at = item.message.find("; "); at != std::string::npos; at = item.message.find("; ", at + 2))
      ++parts;
    EXPECT_LE(parts, 25u) << item.scope;
  }
}

// Verification of `container` fails an item whose message carries the text
// of `error`, the message a read gives.
void expect_verification_names(const ApfsContainer& container, const std::string& error) {
  const IntegrityReport report = verify_container(container);
  EXPECT_FALSE(report.healthy);
  const std::string text = error.substr(std::string_view("Invalid APFS structure: ").size());
  EXPECT_TRUE(std::any_of(report.checks.begin(), report.checks.end(), [&](const IntegrityCheckItem& item) {
    return item.status == "fail" && item.message.find(text) != std::string::npos;
  })) << test::report_text(report);
}

// A UDIF image whose first chunk table has lost entry `index`: the table is
// rewritten one entry shorter and the trailer given the property list's new
// length.
host::Buffer drop_chunk_entry(const host::Buffer& image, std::size_t index) {
  const host::Bytes trailer = host::Bytes(image).last(512);
  const auto xml_offset = host::load_be<std::uint64_t>(trailer, 0xd8);
  const auto xml_length = host::load_be<std::uint64_t>(trailer, 0xe0);
  const std::string xml(reinterpret_cast<const char*>(image.data()) + xml_offset, xml_length);
  const std::size_t start = xml.find("<data>") + 6;
  const std::size_t end = xml.find("</data>", start);
  std::string text = xml.substr(start, end - start);
  std::erase_if(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  host::Buffer table = *block::decode_base64(text);
  constexpr std::size_t kCount = 200;
  constexpr std::size_t kEntry = 40;
  const auto count = host::load_be<std::uint32_t>(table, kCount);
  EXPECT_LT(index, count);
  const auto at = static_cast<std::ptrdiff_t>(kCount + 4 + kEntry * index);
  table.erase(table.begin() + at, table.begin() + at + kEntry);
  host::store_be<std::uint32_t>(table, kCount, count - 1);
  const std::string new_xml = xml.substr(0, start) + block::encode_base64(table) + xml.substr(end);
  host::Buffer out(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(xml_offset));
  const auto* chars = reinterpret_cast<const std::byte*>(new_xml.data());
  out.insert(out.end(), chars, chars + new_xml.size());
  out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(xml_offset + xml_length), image.end());
  host::store_be<std::uint64_t>(host::MutableBytes(out).last(512), 0xe0, new_xml.size());
  return out;
}

TEST(DamagedImages, UdifImageMissingAChunkEntryIsAnErrorNotAnOlderOrEmptyDisk) {
  // The real container as a UDIF image of one block per chunk. Without the
  // entry of any one of its first 128 blocks (block 0, the checkpoints, the
  // newest metadata, the file-system tree), it either fails to open naming
  // the bytes no chunk covers, or opens at the newest transaction and answers
  // as the intact image does or with an error.
  VANDREL_FIXTURE_OR_SKIP(raw, "apfs/dfvfs-apfs.raw");
  const auto intact_session = open_session(raw);
  ASSERT_TRUE(intact_session);
  const std::uint64_t latest = intact_session->container()->superblock().xid();
  const auto intact_view = intact_session->container()->open_volume(0);
  ASSERT_TRUE(intact_view);
  const Intact intact = read_intact(**intact_view);

  const fs::path whole = Images::get().dir_path() / "dfvfs.dmg";
  ASSERT_TRUE(
      image_writer::write_udif(raw, whole, {.chunk_sectors = 8, .mode = image_writer::UdifOptions::Mode::stored}));
  const host::Buffer image = testing::read_file(whole);
  std::size_t refused = 0;
  for (std::size_t block = 0; block < 128; ++block) {
    SCOPED_TRACE(fmt::format("without the chunk of block {}", block));
    const fs::path damaged = Images::get().dir_path() / "dfvfs-lost-chunk.dmg";
    testing::write_file(damaged, drop_chunk_entry(image, block));
    const auto session = ApfsSession::open(damaged);
    if (!session) {
      ++refused;
      EXPECT_EQ(session.error().message().find("Invalid disk image format: UDIF image has no chunk for disk bytes"), 0u)
          << session.error().message();
      continue;
    }
    EXPECT_EQ((*session)->container()->superblock().xid(), latest);
    const Outcome outcome = compare(intact, damaged);
    for (const std::string& wrong : outcome.wrong) ADD_FAILURE() << wrong;
  }
  // Block 0 and the checkpoint descriptors at least.
  EXPECT_GE(refused, 2u);
}

TEST(DamagedImages, EveryAnswerIsTheIntactOneOrAnError) {
  const char* const profiles[] = {"basic", "deep", "compressed", "sealed"};
  const char* const kinds[] = {"fs-leaf",          "bad-key-offset", "foreign-node",   "moved-extent",
                               "volume-omap-node", "btree-cycle",    "shared-subtree", "huge-count",
                               "omap-node",        "newest-omap",    "old-checkpoint", "xattr-short-record",
                               "fext-foreign-node"};
  for (const char* profile : profiles) {
    const fs::path sound = Images::get().profile(profile);
    const auto session = open_session(sound);
    ASSERT_TRUE(session);
    const auto volume = session->container()->open_volume(0);
    ASSERT_TRUE(volume);
    const Intact intact = read_intact(**volume);
    for (const char* kind : kinds) {
      SCOPED_TRACE(fmt::format("{} on {}", kind, profile));
      const fs::path damaged = Images::get().dir_path() / fmt::format("{}-{}.img", profile, kind);
      const auto made = testing::run_command({APFS_FIXTURE_PATH, "mutate", kind, sound.string(), damaged.string()});
      if (made.exit_code != 0) continue;  // this profile has nothing the kind can damage
      const Outcome outcome = compare(intact, damaged);
      for (const std::string& wrong : outcome.wrong) ADD_FAILURE() << wrong;
      expect_bounded_verification(damaged);
      fs::remove(damaged);
    }
  }
}

TEST(DamagedImages, KeysOutOfOrderFailOnlyWhatMayLieAmongThem) {
  // One key of a real leaf replaced by an earlier one. Reads that land where
  // it stood fail naming the leaf, from a fresh view and after a listing
  // alike; everything else reads as The Sleuth Kit and the intact copy read it.
  VANDREL_TOOL_OR_SKIP("icat");
  for (const std::string name : {"dfvfs-apfs.raw", "dissect-case_insensitive.bin.gz"}) {
    SCOPED_TRACE(name);
    const auto image =
        name.ends_with(".gz") ? testing::gunzipped_fixture("apfs/" + name) : testing::fixture("apfs/" + name);
    if (!image) GTEST_SKIP() << "fixture apfs/" << name << " not found (../shared/fixtures absent)";
    const auto intact_session = open_session(*image);
    ASSERT_TRUE(intact_session);
    const auto intact_view = intact_session->container()->open_volume(0);
    ASSERT_TRUE(intact_view);
    const Intact intact = read_intact(**intact_view);

    const fs::path damaged = Images::get().dir_path() / (fs::path(name).stem().string() + "-bad-key-offset.img");
    ASSERT_EQ(testing::run_command({APFS_FIXTURE_PATH, "mutate", "bad-key-offset", image->string(), damaged.string()})
                  .exit_code,
              0);
    const Outcome outcome = compare(intact, damaged);
    for (const std::string& wrong : outcome.wrong) ADD_FAILURE() << wrong;

    const auto session = open_session(damaged);
    ASSERT_TRUE(session);
    const ApfsContainer& container = *session->container();
    const auto superblock_block = container.omap()->lookup(container.volumes()[0].oid, container.superblock().xid());
    ASSERT_TRUE(superblock_block);
    const auto warm = container.open_volume(0);
    ASSERT_TRUE(warm);
    for (const auto& [dir, entries] : intact.listings) (void)(*warm)->list_dir(dir);
    std::size_t failed = 0;
    for (const auto& [path, expected] : intact.files) {
      SCOPED_TRACE(path);
      const auto fresh = container.open_volume(0);
      ASSERT_TRUE(fresh);
      const auto read = (*fresh)->read_file_all(path);
      const auto read_warm = (*warm)->read_file_all(path);
      EXPECT_EQ(read.has_value(), read_warm.has_value());
      // Export reads as the reads do.
      const testing::TempDir out;
      const auto exported = export_path(**fresh, path, out.path(), false);
      EXPECT_EQ(exported.has_value(), read.has_value());
      if (exported && read) {
        EXPECT_EQ(testing::read_file(exported->destination), *read);
      }
      if (!read) {
        ++failed;
        EXPECT_NE(read.error().message().find("has keys out of order at entries"), std::string::npos)
            << read.error().message();
        if (!read_warm) {
          EXPECT_EQ(read_warm.error(), read.error());
        }
        continue;
      }
      EXPECT_EQ(*read, expected);
      if (read_warm) {
        EXPECT_EQ(*read_warm, expected);
      }
      // What we read, the oracle reads too (where it can decode the file).
      const auto stat = (*fresh)->stat(path);
      ASSERT_TRUE(stat) << stat.error().message();
      const auto theirs_intact = testing::run_command({"icat", "-P", "apfs", "-B", std::to_string(*superblock_block),
                                                       image->string(), std::to_string(stat->entry.inode)});
      if (theirs_intact.exit_code != 0 || theirs_intact.out.size() != expected.size()) continue;
      const auto theirs = testing::run_command({"icat", "-P", "apfs", "-B", std::to_string(*superblock_block),
                                                damaged.string(), std::to_string(stat->entry.inode)});
      EXPECT_EQ(theirs.out, theirs_intact.out);
    }
    // The damaged key stood for one record: at most one file is lost, and
    // the damage shows.
    EXPECT_LE(failed, 1u);
    EXPECT_GT(failed + outcome.errors, 0u);

    // Verification names the leaf.
    const IntegrityReport report = verify_container(container);
    EXPECT_FALSE(report.healthy);
    EXPECT_TRUE(std::any_of(report.checks.begin(), report.checks.end(), [](const IntegrityCheckItem& item) {
      return item.status == "fail" && item.message.find("has keys out of order at entries") != std::string::npos;
    })) << test::report_text(report);
    fs::remove(damaged);
  }
}

TEST(DamagedImages, ListingsShowEntriesWhoseInodesCannotBeRead) {
  // The first leaf of the basic profile's tree holds the root's children's
  // inodes after the root's own records; its last leaf holds the rest.
  const fs::path sound = Images::get().profile("basic");
  const auto intact_session = open_session(sound);
  ASSERT_TRUE(intact_session);
  const auto intact_volume = intact_session->container()->open_volume(0);
  ASSERT_TRUE(intact_volume);
  const auto intact = (*intact_volume)->list_dir("/");
  ASSERT_TRUE(intact);

  const auto session = open_session(Images::get().mutated(sound, "fs-leaf"));
  ASSERT_TRUE(session);
  const auto volume = session->container()->open_volume(0);
  ASSERT_TRUE(volume);
  const auto listed = (*volume)->list_dir("/");
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), intact->size());
  std::size_t unreadable = 0;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const FileEntry& got = (*listed)[i];
    SCOPED_TRACE(got.path);
    EXPECT_EQ(got.name, (*intact)[i].name);
    EXPECT_EQ(got.inode, (*intact)[i].inode);
    EXPECT_EQ(got.kind, (*intact)[i].kind);
    if (got == (*intact)[i]) continue;
    ++unreadable;
    // Only what the directory record gives: everything else is zero or absent.
    FileEntry from_record;
    from_record.inode = got.inode;
    from_record.name = got.name;
    from_record.path = got.path;
    from_record.kind = got.kind;
    from_record.permissions = format_posix_mode(0, got.kind).substr(0, 1) + "---------";
    EXPECT_EQ(got, from_record) << test::entry_text(got);
    // Details and reads give the real error.
    const auto stat = (*volume)->stat(got.path);
    ASSERT_FALSE(stat);
    EXPECT_EQ(stat.error().kind, ApfsErrorKind::checksum_mismatch);
    if (got.kind == FileKind::file) {
      EXPECT_EQ((*volume)->read_file_all(got.path).error(), stat.error());
    }
  }
  EXPECT_GT(unreadable, 0u);
}

TEST(DamagedImages, ExtentsCoveringLessThanTheStreamRecordsAreAnError) {
  const fs::path sound = Images::get().profile("basic");
  const auto session = open_session(Images::get().mutated(sound, "moved-extent"));
  ASSERT_TRUE(session);
  const auto volume = session->container()->open_volume(0);
  ASSERT_TRUE(volume);
  const auto read = (*volume)->read_file_all("/Documents/readme.txt");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "Invalid APFS structure: the extents of data stream 0x11 cover 0 bytes, but the stream records 4096 "
            "allocated");
  expect_verification_names(*session->container(), read.error().message());
  // Export reads the extents as the reads do, rather than write the lost
  // extent as a hole.
  const testing::TempDir out;
  const auto exported = export_path(**volume, "/Documents/readme.txt", out.path(), false);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), read.error());
  // A file with recorded holes is sound and reads its holes as zeros.
  const auto sparse = (*volume)->read_file_all("/sparse.bin");
  ASSERT_TRUE(sparse) << sparse.error().message();
  EXPECT_TRUE(std::any_of(sparse->begin(), sparse->end(), [](std::byte b) { return b != std::byte{0}; }));
}

TEST(DamagedImages, AttributeRecordsThatDoNotParseAreErrorsWhereTheyAreNeeded) {
  // The first attribute record of each tree: one of a plain file's own
  // attributes, and a compressed file's decmpfs attribute.
  struct Case {
    const char* profile;
    const char* path;
    bool compressed;
  };
  for (const Case& c : {Case{"basic", "/Documents/readme.txt", false}, Case{"compressed", "/zlib/inline.txt", true}}) {
    SCOPED_TRACE(c.profile);
    const fs::path sound = Images::get().profile(c.profile);
    const auto intact_session = open_session(sound);
    ASSERT_TRUE(intact_session);
    const auto intact = intact_session->container()->open_volume(0);
    ASSERT_TRUE(intact);
    const auto session = open_session(Images::get().mutated(sound, "xattr-short-record"));
    ASSERT_TRUE(session);
    const auto volume = session->container()->open_volume(0);
    ASSERT_TRUE(volume);

    // Details need every attribute: they give the error.
    const auto stat = (*volume)->stat(c.path);
    ASSERT_FALSE(stat);
    EXPECT_EQ(stat.error().message(), "Invalid APFS structure: j_xattr record too short");
    expect_verification_names(*session->container(), stat.error().message());

    // The listing still shows the entry; a compressed file, whose size comes
    // from the attribute, only from its directory record.
    const std::string parent = std::string(c.path).substr(0, std::string_view(c.path).rfind('/'));
    const auto listed = (*volume)->list_dir(parent);
    const auto expected = (*intact)->list_dir(parent);
    ASSERT_TRUE(listed && expected);
    ASSERT_EQ(listed->size(), expected->size());
    const auto entry =
        std::find_if(listed->begin(), listed->end(), [&](const FileEntry& e) { return e.path == c.path; });
    ASSERT_NE(entry, listed->end());
    EXPECT_EQ(is_unreadable(*entry), c.compressed);

    // A plain file's data needs no attribute; a compressed file's needs its
    // decmpfs attribute, so its read gives the error too.
    const auto read = (*volume)->read_file_all(c.path);
    if (c.compressed) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), stat.error());
    } else {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, *(*intact)->read_file_all(c.path));
    }
  }
}

TEST(DamagedImages, CutSourcesAreErrorsNotAnOlderState) {
  // Copies cut at block boundaries: from just past block 0 to one block short.
  struct Cut {
    fs::path image;
    std::uint64_t bytes;
  };
  const fs::path sound = Images::get().profile("basic");
  const std::uint64_t size = fs::file_size(sound);
  std::vector<Cut> cuts;
  for (const std::uint64_t blocks : {2, 9, 64}) cuts.push_back({sound, blocks * 4096});
  cuts.push_back({sound, size / 2 / 4096 * 4096});
  cuts.push_back({sound, size - 4096});
  // A real container cut past its oldest checkpoint's blocks but before
  // the newest one's.
  if (const auto real = testing::fixture("apfs/dfvfs-apfs.raw")) cuts.push_back({*real, 417792});
  const host::Buffer source_bytes = testing::read_file(sound);
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(fmt::format("{} cut at {}", cut.image.filename().string(), cut.bytes));
    const host::Buffer whole = cut.image == sound ? source_bytes : testing::read_file(cut.image);
    ASSERT_LT(cut.bytes, whole.size());
    const fs::path copy = Images::get().dir_path() / "cut.img";
    std::ofstream(copy, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(cut.bytes));
    const auto opened = ApfsSession::open(copy);
    ASSERT_FALSE(opened) << "opened at transaction " << (*opened)->container()->superblock().xid();
    EXPECT_NE(opened.error().message().find("it is cut short"), std::string::npos) << opened.error().message();
  }
}

TEST(DamagedImages, FileRecordsReadsCannotTrustFailOnlyThatFile) {
  // A size one byte past the allocation, a size of 2^62, one flipped bit in
  // the type of a data-stream extra field, and one in the name of a decmpfs
  // attribute. One inode is affected in each; every other file reads.
  struct Case {
    const char* profile;
    const char* kind;
    const char* error;
  };
  const Case cases[] = {
      {"basic", "size-past-alloc",
       "Invalid APFS structure: inode 17 records a size of 4097 bytes, past the 4096 bytes allocated to it"},
      {"basic", "huge-size",
       "Invalid APFS structure: inode 17 records a size of 4611686018427387904 bytes, past the 4096 bytes allocated "
       "to it"},
      {"basic", "xfield-type",
       "Invalid APFS structure: the extended fields of inode 17 do not parse: field 1 has the unknown type 9"},
      {"compressed", "decmpfs-name",
       "Invalid APFS structure: inode 17 is marked compressed, but has no com.apple.decmpfs attribute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path sound = Images::get().profile(c.profile);
    const auto intact_session = open_session(sound);
    ASSERT_TRUE(intact_session);
    const auto intact_view = intact_session->container()->open_volume(0);
    ASSERT_TRUE(intact_view);
    const Intact intact = read_intact(**intact_view);

    const auto session = open_session(Images::get().mutated(sound, c.kind));
    ASSERT_TRUE(session);
    const auto view = session->container()->open_volume(0);
    ASSERT_TRUE(view);
    const ApfsVolume& volume = **view;
    std::vector<std::string> failed;
    for (const auto& [path, expected] : intact.files) {
      const auto whole = volume.read_file_all(path);
      if (whole) {
        EXPECT_EQ(*whole, expected) << path;
        continue;
      }
      failed.push_back(path);
      EXPECT_EQ(whole.error().message(), c.error);
      // A range (as the preview reads) and a stream (as export reads) fail alike.
      const auto range = volume.read_file_range(path, 0, 4096);
      ASSERT_FALSE(range);
      EXPECT_EQ(range.error().message(), c.error);
      const auto [inode, resolved] = *volume.resolve_path(path);
      std::uint64_t streamed = 0;
      const auto stream = volume.data().stream_inode(inode, [&](host::Bytes piece) {
        streamed += piece.size();
        return streamed < (std::uint64_t{64} << 20);
      });
      ASSERT_FALSE(stream);
      EXPECT_EQ(stream.error().message(), c.error);
    }
    EXPECT_FALSE(failed.empty());  // the inode's paths: it has hard links

    // The space report counts no byte the damaged record claims beyond what
    // is allocated to it.
    const auto space = analyze_space(volume, "/");
    ASSERT_TRUE(space);
    EXPECT_LE(space->total_bytes, session->container()->summary().total_bytes);

    expect_verification_names(*session->container(), c.error);
  }
}

TEST(DamagedImages, VerificationVisitsTheSealedFileExtentTree) {
  const fs::path sound = Images::get().profile("sealed");
  const auto intact = open_session(sound);
  ASSERT_TRUE(intact);
  const IntegrityReport healthy = verify_container(*intact->container());
  EXPECT_TRUE(healthy.healthy);

  const auto session = open_session(Images::get().mutated(sound, "fext-foreign-node"));
  ASSERT_TRUE(session);
  const auto volume = session->container()->open_volume(0);
  ASSERT_TRUE(volume);
  const auto read = (*volume)->read_file_all("/big-sealed.bin");
  ASSERT_FALSE(read);
  const IntegrityReport report = verify_container(*session->container());
  EXPECT_FALSE(report.healthy);
  const IntegrityCheckItem& tree = report.checks.back();
  EXPECT_EQ(tree.status, "fail");
  EXPECT_NE(tree.message.find(read.error().message()), std::string::npos) << tree.message;
  // The walk reaches the root of the file-extent tree and no further.
  EXPECT_LT(tree.blocks_checked, healthy.checks.back().blocks_checked);
}

TEST(DamagedImages, ForeignNodeInPlaceOfALeafIsRefused) {
  const fs::path sound = Images::get().profile("basic");
  const auto session = open_session(Images::get().mutated(sound, "foreign-node"));
  ASSERT_TRUE(session);
  const auto volume = session->container()->open_volume(0);
  ASSERT_TRUE(volume);
  const auto read = (*volume)->read_file_all("/Documents/report.bin");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message().find("holds object"), std::string::npos) << read.error().message();
}

}  // namespace
}  // namespace vandrel::core
