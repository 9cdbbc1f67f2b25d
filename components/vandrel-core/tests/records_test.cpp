/*
 * Tests for the parsers that turn raw tree keys and values into inode, directory,
 * extended-attribute, snapshot-metadata and file-extent records, and for the helpers that render
 * modes, timestamps and C strings as text. Each test builds its bytes by hand with little-endian
 * writes at the record's field offsets. It then parses them and checks either the decoded fields
 * or the exact failure text. Short buffers, fields that run past the value, and key lengths that
 * fit no layout are checked beside the well-formed cases, so a parser that loosens or tightens a
 * bound fails here.
 */
#include <gtest/gtest.h>

#include "node_builder.h"
#include "vandrel/core/format/dir_record.h"
#include "vandrel/core/format/file_extent.h"
#include "vandrel/core/format/inode_record.h"
#include "vandrel/core/format/snapshot_record.h"
#include "vandrel/core/base/text.h"
#include "vandrel/core/format/file_kind.h"
#include "vandrel/core/base/time_text.h"
#include "vandrel/core/format/xattr_record.h"
#include "vandrel/testing/failure.h"

namespace vandrel::core {
namespace {

using test::Buffer;

// Keeps every byte of the view, embedded zeros included; callers pass explicit lengths so a
// trailing zero is kept.
Buffer text_bytes(std::string_view text) {
  const auto bytes = host::as_bytes(text);
  return Buffer(bytes.begin(), bytes.end());
}

// Each writes v little-endian at byte offset at; the tests size the buffer before writing.
void put16(Buffer& b, std::size_t at, std::uint16_t v) { host::store_le<std::uint16_t>(b, at, v); }
void put32(Buffer& b, std::size_t at, std::uint32_t v) { host::store_le<std::uint32_t>(b, at, v); }
void put64(Buffer& b, std::size_t at, std::uint64_t v) { host::store_le<std::uint64_t>(b, at, v); }

TEST(InodeRecordParse, FixedFieldsAndSizes) {
  // 91 bytes is one short of the 92-byte fixed part; the message carries the OID passed in and the
  // actual length.
  EXPECT_EQ(testing::failure_of(InodeRecord::parse(17, Buffer(91))).message(),
            "Invalid APFS structure: j_inode_val_t for OID 17 shorter than 92 bytes (91)");
  Buffer value(92);
  // Fixed inode offsets: private id at 0x08, link or child count at 0x38, owner and group at 0x48
  // and 0x4c, 16-bit mode at 0x50, uncompressed size at 0x54.
  put64(value, 0x08, 0x33);
  // All ones in the 32-bit count reads back as -1, so the count is taken as signed.
  put32(value, 0x38, 0xffffffff);
  put32(value, 0x48, 501);
  put32(value, 0x4c, 20);
  put16(value, 0x50, 0100644);
  put64(value, 0x54, 5000);
  const auto inode = InodeRecord::parse(17, value);
  ASSERT_TRUE(inode);
  EXPECT_EQ(inode->inode, 17u);
  EXPECT_EQ(inode->private_id, 0x33u);
  EXPECT_EQ(inode->nlink_or_children, -1);
  EXPECT_EQ(inode->uid, 501u);
  EXPECT_EQ(inode->gid, 20u);
  EXPECT_EQ(inode->mode, 0100644);
  EXPECT_EQ(inode->uncompressed_size, 5000u);
  // With exactly 92 bytes there is no extended-field area, so name and data stream are absent
  // rather than an error.
  EXPECT_FALSE(inode->name);
  EXPECT_FALSE(inode->dstream);

  value.resize(96);
  put16(value, 92, 3);  // a count but no room for fields
  // Three 4-byte entries from offset 96 would need 108 bytes; with 96 the fields are skipped and
  // the parse still succeeds.
  EXPECT_FALSE(InodeRecord::parse(1, value)->name);
}

// Name "abcde" (6 bytes, padded to 8) then a 40-byte data stream.
Buffer inode_with_fields(std::uint16_t used) {
  // The header at 92 holds count 2 and the used length U; 4-byte entries (type, flags, 16-bit
  // size) sit at 96 and 100, so data starts at D = 104. The name fills 104..112 and the stream
  // 112..152.
  Buffer value(96 + 8 + 8 + 40);
  put16(value, 92, 2);
  put16(value, 94, used);
  // Type 4 marks the name entry and type 8 the data stream; their sizes sit at 98 and 102.
  value[96] = std::byte{4};
  put16(value, 98, 6);
  value[100] = std::byte{8};
  put16(value, 102, 40);
  const Buffer name = text_bytes(std::string_view("abcde\0", 6));
  std::copy(name.begin(), name.end(), value.begin() + 104);
  put64(value, 112, 53);
  put64(value, 120, 4096);
  put64(value, 128, 7);
  return value;
}

TEST(InodeRecordParse, ExtendedFields) {
  // 48 is the name's 8 padded bytes plus the stream's 40.
  const auto inode = InodeRecord::parse(5, inode_with_fields(48));
  ASSERT_TRUE(inode);
  EXPECT_EQ(inode->name, "abcde");
  ASSERT_TRUE(inode->dstream);
  EXPECT_EQ(inode->dstream->size, 53u);
  EXPECT_EQ(inode->dstream->alloced_size, 4096u);
  EXPECT_EQ(inode->dstream->default_crypto_id, 7u);

  // Fields whose data ends before D + U: neither is read.
  const auto short_data = InodeRecord::parse(5, inode_with_fields(200));
  // With U = 200 the data would need 104 + 200 = 304 bytes of a 152-byte value, so the field area
  // is dropped while the parse still succeeds.
  EXPECT_FALSE(short_data->name);
  EXPECT_FALSE(short_data->dstream);

  // A field that runs past the value ends the fields.
  Buffer overrun = inode_with_fields(48);
  // Size 41 puts the stream's end at 112 + 41 = 153, one past the value; the name before it is
  // kept.
  put16(overrun, 102, 41);
  EXPECT_EQ(InodeRecord::parse(5, overrun)->name, "abcde");
  EXPECT_FALSE(InodeRecord::parse(5, overrun)->dstream);
}

// File id at 0, date added at 8, and a 16-bit flags word at 16 whose type picks the kind; 18 bytes
// is the minimum.
Buffer drec_value(std::uint16_t type) {
  Buffer value(18);
  put64(value, 0, 42);
  put64(value, 8, 99);
  put16(value, 16, type);
  return value;
}

TEST(DirRecordParse, KeyLayouts) {
  // Hashed key: 8-byte header, a 32-bit word whose low 10 bits hold the length (6) and upper bits
  // a hash, then the name with its zero: 8 + 4 + 6 = 18 bytes. Only this layout fits, so the hint
  // off does not matter.
  Buffer hashed = test::fs_key(2, 9, Buffer(4));
  put32(hashed, 8, 6 | (0x2abcdu << 10));
  const Buffer name = text_bytes(std::string_view("hello\0", 6));
  hashed.insert(hashed.end(), name.begin(), name.end());
  ASSERT_EQ(hashed.size(), 18u);
  const auto as_hashed = DirRecord::parse(hashed, drec_value(8), false);
  ASSERT_TRUE(as_hashed);
  EXPECT_EQ(as_hashed->name, "hello");
  EXPECT_EQ(as_hashed->file_id, 42u);
  EXPECT_EQ(as_hashed->date_added, 99u);
  EXPECT_EQ(as_hashed->kind, FileKind::file);

  // Plain key: header, 16-bit length 4, then "abc" and its zero, 14 bytes, which fits only the
  // plain layout; hence the same name for both hints.
  Buffer plain = test::fs_key(2, 9, Buffer(2));
  put16(plain, 8, 4);
  const Buffer short_name = text_bytes(std::string_view("abc\0", 4));
  plain.insert(plain.end(), short_name.begin(), short_name.end());
  for (const bool hint : {false, true}) EXPECT_EQ(DirRecord::parse(plain, drec_value(4), hint)->name, "abc");
  // Types 4 and 10 give directory and symlink; type 8 gives file and any other type, here 6, gives
  // other.
  EXPECT_EQ(DirRecord::parse(plain, drec_value(4), false)->kind, FileKind::directory);
  EXPECT_EQ(DirRecord::parse(plain, drec_value(10), false)->kind, FileKind::symlink);
  EXPECT_EQ(DirRecord::parse(plain, drec_value(6), false)->kind, FileKind::other);

  EXPECT_FALSE(DirRecord::parse(plain, drec_value(4), false)->embedded_nul);
  // A stored name with bytes after a zero reads as its first part, and says so.
  Buffer with_nul = test::fs_key(2, 9, Buffer(2));
  put16(with_nul, 8, 6);
  const Buffer nul_name = text_bytes(std::string_view("ab\0cd\0", 6));
  with_nul.insert(with_nul.end(), nul_name.begin(), nul_name.end());
  EXPECT_EQ(DirRecord::parse(with_nul, drec_value(8), false)->name, "ab");
  EXPECT_TRUE(DirRecord::parse(with_nul, drec_value(8), false)->embedded_nul);

  // Lengths that fit neither layout: the hint decides.
  Buffer odd = test::fs_key(2, 9, Buffer(3));
  // An 11-byte key is too short for the 12-byte hashed header, and the plain length of 50 overruns
  // it.
  put16(odd, 8, 50);
  EXPECT_EQ(testing::failure_of(DirRecord::parse(odd, drec_value(8), true)).text, "j_drec_hashed_key_t too short");
  // With the hint off the plain layout is used and the name reads as empty, its one remaining byte
  // being zero.
  EXPECT_EQ(DirRecord::parse(odd, drec_value(8), false)->name, std::string(1, '\0').substr(0, 0));
  EXPECT_EQ(testing::failure_of(DirRecord::parse(Buffer(9), drec_value(8), false)).text, "j_drec_key_t too short");
  EXPECT_EQ(testing::failure_of(DirRecord::parse(plain, Buffer(17), false)).text, "j_drec_val_t shorter than 18 bytes");
  // Bit 0x1 or 0x8 in the feature word selects hashed keys; 0x2 alone does not.
  EXPECT_TRUE(uses_hashed_dir_keys(0x1));
  EXPECT_TRUE(uses_hashed_dir_keys(0x8));
  EXPECT_FALSE(uses_hashed_dir_keys(0x2));
}

TEST(XattrRecordParse, EmbeddedAndStream) {
  Buffer key = test::fs_key(17, 4, Buffer(2));
  put16(key, 8, 8);
  const Buffer name = text_bytes(std::string_view("myxattr\0", 8));
  key.insert(key.end(), name.begin(), name.end());

  // 16-bit flags at 0, data length at 2, then data; flag 1 with 32 data bytes is read as a stream,
  // its object id at 4 and size at 12.
  Buffer stream(4 + 32);
  put16(stream, 0, 1);
  put16(stream, 2, 32);
  put64(stream, 4, 0x99);
  put64(stream, 12, 1000);
  const auto as_stream = XattrRecord::parse(key, stream);
  ASSERT_TRUE(as_stream);
  EXPECT_EQ(as_stream->name, "myxattr");
  ASSERT_FALSE(as_stream->is_embedded());
  EXPECT_EQ(std::get<XattrStream>(as_stream->data).oid, 0x99u);
  EXPECT_EQ(std::get<XattrStream>(as_stream->data).dstream.size, 1000u);

  Buffer short_stream(4 + 24);
  put16(short_stream, 0, 1);
  put16(short_stream, 2, 24);
  // Flag 1 with only 24 data bytes falls back to embedded data, and the flags are kept as stored.
  const auto embedded = XattrRecord::parse(key, short_stream);
  ASSERT_TRUE(embedded->is_embedded());
  EXPECT_EQ(std::get<Buffer>(embedded->data).size(), 24u);
  EXPECT_EQ(embedded->flags, 1u);

  Buffer overlong(4 + 40);
  put16(overlong, 2, 100);
  // Flags 0 means embedded; a declared 100 bytes over 40 available is clipped to 40, not rejected.
  EXPECT_EQ(std::get<Buffer>(XattrRecord::parse(key, overlong)->data).size(), 40u);
  EXPECT_EQ(testing::failure_of(XattrRecord::parse(key, Buffer(3))).text, "j_xattr record too short");
  EXPECT_EQ(testing::failure_of(XattrRecord::parse(Buffer(9), overlong)).text, "j_xattr record too short");
}

TEST(SnapshotMetaRecordParse, Fields) {
  // The key's object id is the transaction id; the 50-byte fixed value has the superblock oid at
  // 8, flags at 44 and the name length at 48.
  const Buffer key = test::fs_key(0x1234, 1);
  EXPECT_EQ(testing::failure_of(SnapshotMetaRecord::parse(key, Buffer(49))).text, "j_snap_metadata record too short");
  Buffer value(50);
  put64(value, 8, 0x777);
  put32(value, 44, 1);
  const auto empty_name = SnapshotMetaRecord::parse(key, value);
  ASSERT_TRUE(empty_name);
  EXPECT_EQ(empty_name->xid, 0x1234u);
  EXPECT_EQ(empty_name->sblock_oid, 0x777u);
  EXPECT_EQ(empty_name->flags, 1u);
  EXPECT_EQ(empty_name->name, "");
  // Length 5 includes the trailing zero, which the name drops; length 0 gave an empty name, not a
  // failure.
  put16(value, 48, 5);
  const Buffer name = text_bytes(std::string_view("snap\0", 5));
  value.insert(value.end(), name.begin(), name.end());
  EXPECT_EQ(SnapshotMetaRecord::parse(key, value)->name, "snap");
}

TEST(DecodeFileExtent, MasksFlagsAndSkipsShortRecords) {
  const Buffer key = test::bytes_of({20 | (std::uint64_t{8} << 60), 8192});
  // Key: type in the top four bits of the header word, then the logical offset. Value: the top
  // byte 0xab is masked off the length word, leaving 4096.
  const Buffer value = test::bytes_of({(std::uint64_t{0xab} << 56) | 4096, 77, 5});
  EXPECT_EQ(decode_file_extent(key, value),
            (ExtentInfo{.logical_offset = 8192, .length_bytes = 4096, .phys_block = 77, .crypto_id = 5}));
  // Keys under 16 bytes or values under 24 give no extent rather than an error.
  EXPECT_FALSE(decode_file_extent(Buffer(15), value));
  EXPECT_FALSE(decode_file_extent(key, Buffer(23)));
}

TEST(Helpers, FormatPosixMode) {
  // The type character comes from the FileKind argument, not the mode bits, so 0120777 with kind
  // other shows '?'; the setuid bit in 0104755 is not shown.
  EXPECT_EQ(format_posix_mode(040755, FileKind::directory), "drwxr-xr-x");
  EXPECT_EQ(format_posix_mode(0100644, FileKind::file), "-rw-r--r--");
  EXPECT_EQ(format_posix_mode(0104755, FileKind::file), "-rwxr-xr-x");
  EXPECT_EQ(format_posix_mode(0120777, FileKind::other), "?rwxrwxrwx");
  EXPECT_EQ(format_posix_mode(0120777, FileKind::symlink), "lrwxrwxrwx");
}

TEST(Helpers, NsToIso) {
  // Zero means no time. The fraction is shown in the fewest 3-digit groups that hold it: 1.5 s
  // gives .500, 1000 ns gives .000001, whole seconds get none.
  EXPECT_EQ(ns_to_iso(0), std::nullopt);
  EXPECT_EQ(ns_to_iso(1), "1970-01-01T00:00:00.000000001+00:00");
  EXPECT_EQ(ns_to_iso(1'500'000'000), "1970-01-01T00:00:01.500+00:00");
  EXPECT_EQ(ns_to_iso(86'400'000'000'000), "1970-01-02T00:00:00+00:00");
  EXPECT_EQ(ns_to_iso(1000), "1970-01-01T00:00:00.000001+00:00");
  EXPECT_EQ(ns_to_iso(1'642'144'781'197'370'938), "2022-01-14T07:19:41.197370938+00:00");
  EXPECT_EQ(ns_to_iso(UINT64_MAX), "2554-07-21T23:34:33.709551615+00:00");
}

// Host file times: the epoch itself is written, what lies before it or past
// the four-digit years is not.
TEST(Helpers, UnixTimeToIso) {
  struct Case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    std::optional<std::string> text;
  };
  // Accepted: seconds 0 through 253402300799, the last second of year 9999, with nanoseconds
  // 0..999999999; anything outside gives nullopt.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {0, 1'000'000, "1970-01-01T00:00:00.001+00:00"},
      {1'642'144'781, 197'370'000, "2022-01-14T07:19:41.197370+00:00"},
      {253'402'300'799, 999'999'999, "9999-12-31T23:59:59.999999999+00:00"},
      {253'402'300'800, 0, std::nullopt},
      {-1, 999'999'999, std::nullopt},
      {5, -1, std::nullopt},
      {5, 1'000'000'000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(unix_time_to_iso(c.seconds, c.nanoseconds), c.text);
    // The length that replies reserve for the text, without writing it.
    const IsoTime time = IsoTime::from_unix(c.seconds, c.nanoseconds);
    EXPECT_EQ(time.has_value(), c.text.has_value());
    // text_size must equal the length unix_time_to_iso writes, or 0 when it writes nothing.
    EXPECT_EQ(time.text_size(), c.text.value_or("").size());
  }
}

TEST(Helpers, ReadCString) {
  // Reading stops at the first zero byte or at the maximum length, whichever comes first.
  EXPECT_EQ(read_c_string(host::as_bytes(std::string_view("ab\0cd", 5)), 5), "ab");
  EXPECT_EQ(read_c_string(host::as_bytes("abcdef"), 3), "abc");
  // The byte 0xff, not valid UTF-8, comes back as a three-byte replacement sequence and the
  // following "a" is kept.
  EXPECT_EQ(read_c_string(host::as_bytes("\xff"
                                         "a"),
                          10),
            "\xef\xbf\xbd"
            "a");
}

}  // namespace
}  // namespace vandrel::core
