// The JSON writer against the JSON library's own dump of the same values:
// structure and indentation, the escaping of every kind of string (control
// characters, text that is not UTF-8: the library's message for it, or its
// replacement), floating-point numbers, and the file entry record of the
// listing replies.
#include "vandrel/app/replies/json_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "vandrel/app/replies/record_json.h"

namespace vandrel::app {
namespace {

using nlohmann::ordered_json;

// Writes a value of the library through the writer, member by member.
void write_value(JsonWriter& out, const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::object:
      out.begin_object();
      for (const auto& [name, member] : value.items()) {
        out.key(name);
        write_value(out, member);
      }
      out.end_object();
      break;
    case ordered_json::value_t::array:
      out.begin_array();
      for (const ordered_json& item : value) write_value(out, item);
      out.end_array();
      break;
    case ordered_json::value_t::string:
      out.string(value.get_ref<const std::string&>());
      break;
    case ordered_json::value_t::boolean:
      out.boolean(value.get<bool>());
      break;
    case ordered_json::value_t::number_unsigned:
      out.number(value.get<std::uint64_t>());
      break;
    case ordered_json::value_t::number_integer:
      out.number(value.get<std::int64_t>());
      break;
    case ordered_json::value_t::number_float:
      out.number(value.get<double>());
      break;
    default:
      out.null();
      break;
  }
}

// What the library's dump gives: the text, or its error message.
std::string dumped(const ordered_json& value, int indent,
                   ordered_json::error_handler_t handler = ordered_json::error_handler_t::strict) {
  try {
    return value.dump(indent, ' ', false, handler);
  } catch (const ordered_json::exception& error) {
    return error.what();
  }
}

std::string written(const ordered_json& value, int indent, InvalidUtf8 invalid = InvalidUtf8::fail) {
  std::string text;
  JsonWriter out(text, indent, invalid);
  write_value(out, value);
  return out.error() ? *out.error() : text;
}

TEST(JsonWriter, StructureAsTheLibraryDumpsIt) {
  const std::vector<ordered_json> documents{
      ordered_json::array(),
      ordered_json::object(),
      nullptr,
      "text",
      ordered_json{{"a", 1}, {"b", ordered_json::array()}, {"c", ordered_json::object()}, {"d", nullptr}},
      ordered_json::array({1, -2, true, false, nullptr, "x", ordered_json::array({ordered_json::array()}),
                           ordered_json{{"k", ordered_json::array({ordered_json::object(), 18446744073709551615u})}}}),
      ordered_json{{"outer", {{"inner", {{"deep", ordered_json::array({1, 2, 2.5, 100.0})}}}}},
                   {"min", std::numeric_limits<std::int64_t>::min()}},
  };
  for (const ordered_json& document : documents) {
    for (const int indent : {-1, 0, 2, 4}) {
      EXPECT_EQ(written(document, indent), dumped(document, indent)) << document.dump() << " indent " << indent;
    }
  }
}

TEST(JsonWriter, StringsEscapedAsTheLibraryDoes) {
  std::vector<std::string> texts{"", "plain", "quote \" and \\ back", "tab\tnew\nline\rfeed\fbell\b",
                                 std::string("nul\0in", 6), "\x7f del", "caf\xc3\xa9", "\xe2\x82\xac euro",
                                 "\xf0\x9f\x98\x80 face", "\xf4\x8f\xbf\xbf last",
                                 // Not UTF-8: a lone continuation, overlong forms, a surrogate, past
                                 // U+10FFFF, a bad second byte, a cut sequence at the end.
                                 "a\x80", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xed\xa0\x80", "\xf0\x80\x80\x80",
                                 "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff",
                                 "\xc3"
                                 "A",
                                 "ok\xe2\x82", "x\xf0\x9f\x98", "\xe2\x82\xac\xc3", "\xe2(\xa1"};
  for (int byte = 0; byte < 0x20; ++byte) texts.push_back(std::string(1, static_cast<char>(byte)) + "x");
  // Short random byte strings over an alphabet that reaches every branch.
  static constexpr char kAlphabet[] =
      "\x00\x1f \"\\az\x7f\x80\x8f\x90\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xec\xed\xee\xef\xf0\xf1\xf3\xf4\xf5\xff";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  std::mt19937 random(42);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 6);
    for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    const ordered_json document = ordered_json::array({"before", ordered_json{{"name", text}}, "after"});
    std::string hex;
    for (const char c : text) hex += fmt::format("{:02x} ", static_cast<unsigned char>(c));
    ASSERT_EQ(written(document, -1), dumped(document, -1)) << hex;
    ASSERT_EQ(written(document, -1, InvalidUtf8::replace), dumped(document, -1, ordered_json::error_handler_t::replace))
        << hex;
    // A lossy string replaces whatever the writer does with others.
    std::string lossy;
    JsonWriter out(lossy);
    out.lossy_string(text);
    ASSERT_FALSE(out.error()) << hex;
    ASSERT_EQ(lossy, ordered_json(text).dump(-1, ' ', false, ordered_json::error_handler_t::replace)) << hex;
  }
}

TEST(JsonWriter, FloatingPointAsTheLibraryDumpsIt) {
  std::vector<double> values{0.0,
                             -0.0,
                             100.0,
                             1.0,
                             0.5,
                             33.333333333333336,
                             2.0 / 3.0 * 100,
                             1e-4,
                             1.5e-4,
                             1e-5,
                             1e-300,
                             1e15,
                             1e16,
                             123456789012345.0,
                             1e17,
                             1e21,
                             1e100,
                             1.7976931348623157e308,
                             5e-324,
                             -2.5,
                             -1e-7,
                             0.1,
                             0.2 + 0.1,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
  // Shares as the space report computes them, and arbitrary bit patterns.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t total = 1 + random() % 1'000'000'000'000ull;
    values.push_back(static_cast<double>(random() % (total + 1)) * 100.0 / static_cast<double>(total));
  }
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  std::size_t differing = 0;
  for (const double value : values) {
    const ordered_json document = ordered_json::array({value, ordered_json{{"percent", value}}});
    const std::string ours = written(document, -1);
    const std::string theirs = dumped(document, -1);
    if (ours == theirs) continue;
    // The library's digit search does not always find the shortest digits,
    // nor the closest of them: where it differs, ours are no more and read
    // back to the same value.
    ++differing;
    const ordered_json read = ordered_json::parse(ours);
    ASSERT_EQ(read[0].get<double>(), value) << ours;
    ASSERT_LE(ours.size(), theirs.size()) << ours << " against " << theirs;
  }
  // Rare, so the replies read as they always have.
  EXPECT_LT(differing, values.size() / 100);
}

TEST(JsonWriter, FileEntriesWrittenWholeWithTheirExactSize) {
  core::FileEntry bare;
  bare.name = "a";
  bare.path = "/a";
  core::FileEntry full{.inode = 18446744073709551615u,
                       .private_id = 17,
                       .name = "na\"me\n\xc3\xa9",
                       .path = "/dir/na\"me\n\xc3\xa9",
                       .kind = core::FileKind::symlink,
                       .size_bytes = 4096,
                       .alloced_bytes = 8192,
                       .mode = 0xA1ED,
                       .permissions = "lrwxr-xr-x",
                       .uid = 4294967295u,
                       .gid = 20,
                       .created_iso = core::IsoTime::from_ns(1'704'164'645'000'000'006),
                       .modified_iso = core::IsoTime::from_ns(1'704'164'645'000'000'000),
                       .accessed_iso = {},
                       .is_compressed = true,
                       .compression_label = "LZFSE (resource fork)",
                       .symlink_target = "../t\x01",
                       .xattr_count = 3};
  core::FileEntry plain = full;
  plain.name = plain.path = "/plain/caf\xc3\xa9";
  plain.symlink_target = std::nullopt;
  // Times of every width: six and three digits of fraction.
  plain.created_iso = core::IsoTime::from_ns(1'704'164'645'123'456'000);
  plain.accessed_iso = core::IsoTime::from_unix(253'402'300'799, 120'000'000);
  for (const core::FileEntry& entry : {bare, plain}) {
    std::string text;
    JsonWriter out(text);
    write_json(out, entry);
    EXPECT_EQ(json_size_hint(entry), text.size()) << text;
  }
  const std::string bare_text =
      R"j({"inode":0,"privateId":0,"name":"a","path":"/a","kind":"other","sizeBytes":0,"allocedBytes":0,"mode":0,)j"
      R"j("permissions":"","uid":0,"gid":0,"createdIso":null,"modifiedIso":null,"accessedIso":null,)j"
      R"j("isCompressed":false,"compressionLabel":null,"symlinkTarget":null,"xattrCount":0})j";
  const std::string full_text =
      R"j({"inode":18446744073709551615,"privateId":17,"name":"na\"me\n)j"
      "\xc3\xa9"
      R"j(","path":"/dir/na\"me\n)j"
      "\xc3\xa9"
      R"j(","kind":"symlink","sizeBytes":4096,"allocedBytes":8192,"mode":41453,"permissions":"lrwxr-xr-x",)j"
      R"j("uid":4294967295,"gid":20,"createdIso":"2024-01-02T03:04:05.000000006+00:00",)j"
      R"j("modifiedIso":"2024-01-02T03:04:05+00:00","accessedIso":null,"isCompressed":true,)j"
      R"j("compressionLabel":"LZFSE (resource fork)","symlinkTarget":"../t\u0001","xattrCount":3})j";
  EXPECT_EQ(json_text(std::vector<core::FileEntry>{bare, full}), "[" + bare_text + "," + full_text + "]");
  // Indented as the library indents the same text.
  const ordered_json values = ordered_json::parse("[" + bare_text + "," + full_text + "]");
  EXPECT_EQ(json_text(std::vector<core::FileEntry>{bare, full}, 2), values.dump(2));
  // A path that is not UTF-8 fails the whole list with the library's message.
  core::FileEntry bad = bare;
  bad.path = "/\xff";
  EXPECT_EQ(json_text(std::vector<core::FileEntry>{full, bad, bare}),
            std::unexpected(std::string("[json.exception.type_error.316] invalid UTF-8 byte at index 1: 0xFF")));
}

}  // namespace
}  // namespace vandrel::app
