// The JSON writer against the JSON library's own dump of the same values:
// structure and indentation, the escaping of every kind of string (control
// characters, text that is not UTF-8 and the library's message for it), and
// the file entry record of the listing replies.
#include "vandrel/core/base/json_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "vandrel/core/volume/json.h"

namespace vandrel::core {
namespace {

using nlohmann::ordered_json;

// Writes a value of the library through the writer, member by member.
void write_value(JsonWriter& out, const ordered_json& value) {
  // Maps each library type onto the matching writer call; items() follows ordered_json's insertion
  // order, the same order that dump uses.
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
    case ordered_json::value_t::string: out.string(value.get_ref<const std::string&>()); break;
    case ordered_json::value_t::boolean: out.boolean(value.get<bool>()); break;
    // Unsigned and signed numbers stay separate, so both 18446744073709551615 and the int64
    // minimum pass through unchanged.
    case ordered_json::value_t::number_unsigned: out.number(value.get<std::uint64_t>()); break;
    case ordered_json::value_t::number_integer: out.number(value.get<std::int64_t>()); break;
    // Anything else, such as a float, is written as null; none of the documents here holds one.
    default: out.null(); break;
  }
}

// What the library's dump gives: the text, or its error message.
std::string dumped(const ordered_json& value, int indent) {
  try {
    // The strict handler makes dump throw on text that is not UTF-8, so the library's error
    // message becomes the expected output.
    return value.dump(indent, ' ', false, ordered_json::error_handler_t::strict);
  } catch (const ordered_json::exception& error) {
    return error.what();
  }
}

std::string written(const ordered_json& value, int indent) {
  std::string text;
  JsonWriter out(text, indent);
  write_value(out, value);
  // Returns the writer's error in place of the text, so errors are compared message to message
  // with dumped.
  return out.error() ? *out.error() : text;
}

TEST(JsonWriter, StructureAsTheLibraryDumpsIt) {
  // Empty containers, nesting, a null, and the largest and smallest integers the two number types
  // hold.
  const std::vector<ordered_json> documents{
      ordered_json::array(),
      ordered_json::object(),
      nullptr,
      "text",
      ordered_json{{"a", 1}, {"b", ordered_json::array()}, {"c", ordered_json::object()}, {"d", nullptr}},
      ordered_json::array({1, -2, true, false, nullptr, "x", ordered_json::array({ordered_json::array()}),
                           ordered_json{{"k", ordered_json::array({ordered_json::object(), 18446744073709551615u})}}}),
      ordered_json{{"outer", {{"inner", {{"deep", ordered_json::array({1, 2})}}}}},
                   {"min", std::numeric_limits<std::int64_t>::min()}},
  };
  for (const ordered_json& document : documents) {
    // Indent -1 gives compact text, 0 puts newlines with no indentation, and 2 and 4 indent by
    // that many spaces.
    for (const int indent : {-1, 0, 2, 4}) {
      EXPECT_EQ(written(document, indent), dumped(document, indent)) << document.dump() << " indent " << indent;
    }
  }
}

TEST(JsonWriter, StringsEscapedAsTheLibraryDoes) {
  std::vector<std::string> texts{
      "", "plain", "quote \" and \\ back", "tab\tnew\nline\rfeed\fbell\b", std::string("nul\0in", 6), "\x7f del",
      "caf\xc3\xa9", "\xe2\x82\xac euro", "\xf0\x9f\x98\x80 face", "\xf4\x8f\xbf\xbf last",
      // Not UTF-8: a lone continuation, overlong forms, a surrogate, past
      // U+10FFFF, a bad second byte, a cut sequence at the end.
      "a\x80", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xed\xa0\x80", "\xf0\x80\x80\x80", "\xf4\x90\x80\x80",
      "\xf5\x80\x80\x80", "\xff", "\xc3" "A", "ok\xe2\x82", "x\xf0\x9f\x98", "\xe2\x82\xac\xc3", "\xe2(\xa1"};
  // Each control byte from 0x00 to 0x1f, followed by an ordinary character.
  for (int byte = 0; byte < 0x20; ++byte) texts.push_back(std::string(1, static_cast<char>(byte)) + "x");
  // Short random byte strings over an alphabet that reaches every branch.
  static constexpr char kAlphabet[] =
      "\x00\x1f \"\\az\x7f\x80\x8f\x90\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xec\xed\xee\xef\xf0\xf1\xf3\xf4\xf5\xff";
  // Subtracting 1 drops only the terminating NUL the literal adds; the leading \x00 is kept
  // because the length is given.
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  // The fixed seed makes the same 20000 strings every run.
  std::mt19937 random(42);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Each random string is 1 to 6 bytes long.
    const int length = 1 + static_cast<int>(random() % 6);
    for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    // The text sits inside an object member and between other strings, so escaping is checked in
    // context.
    const ordered_json document = ordered_json::array({"before", ordered_json{{"name", text}}, "after"});
    std::string hex;
    // On failure the bytes are shown in hex, since the text may not print.
    for (const char c : text) hex += fmt::format("{:02x} ", static_cast<unsigned char>(c));
    // ASSERT stops at the first mismatch instead of printing thousands of failures.
    ASSERT_EQ(written(document, -1), dumped(document, -1)) << hex;
  }
}

TEST(JsonWriter, FileEntriesAsTheirValuesDump) {
  // All fields are at their defaults except name and path.
  FileEntry bare;
  bare.name = "a";
  bare.path = "/a";
  FileEntry full{.inode = 18446744073709551615u,
                 .private_id = 17,
                 .name = "na\"me\n\xc3\xa9",
                 .path = "/dir/na\"me\n\xc3\xa9",
                 .kind = FileKind::symlink,
                 .size_bytes = 4096,
                 .alloced_bytes = 8192,
                 .mode = 0xA1ED,
                 .permissions = "lrwxr-xr-x",
                 .uid = 4294967295u,
                 .gid = 20,
                 .created_iso = "2024-01-02T03:04:05.000000006Z",
                 .modified_iso = "2024-01-02T03:04:05Z",
                 .accessed_iso = std::nullopt,
                 .is_compressed = true,
                 .compression_label = "LZFSE (resource fork)",
                 .symlink_target = "../t\x01",
                 .xattr_count = 3};
  FileEntry plain = full;
  // The chained assignment gives name and path the same value.
  plain.name = plain.path = "/plain/caf\xc3\xa9";
  plain.symlink_target = std::nullopt;
  for (const FileEntry& entry : {bare, plain}) {
    std::string text;
    JsonWriter out(text);
    write_json(out, entry);
    // json_size_hint must equal the exact length of the default-indent output.
    EXPECT_EQ(json_size_hint(entry), text.size()) << text;
  }
  FileEntry bad = bare;
  // A path that is not UTF-8, so any list holding it must end in the library's error message.
  bad.path = "/\xff";
  // Covers the empty list, a single entry, and a bad entry between good ones.
  const std::vector<std::vector<FileEntry>> lists{{}, {bare}, {bare, full}, {full, bad, bare}};
  for (const std::vector<FileEntry>& list : lists) {
    ordered_json values = ordered_json::array();
    for (const FileEntry& entry : list) values.push_back(json_of(entry));
    for (const int indent : {-1, 2}) {
      std::string text;
      JsonWriter out(text, indent);
      out.begin_array();
      for (const FileEntry& entry : list) write_json(out, entry);
      out.end_array();
      // The writer's output, or its error, must equal dump of json_of's values at each indent.
      EXPECT_EQ(out.error() ? *out.error() : text, dumped(values, indent)) << list.size() << " indent " << indent;
    }
  }
}

}  // namespace
}  // namespace vandrel::core
