/*
 * Tests the property-list readers on the XML, binary and text forms. One sample tree, read from
 * XML and from binary, must pass the same checks and compare equal. A value written by the tests'
 * XML writer must read back unchanged. Malformed inputs must fail with exact messages. binary_list
 * assembles small binary lists by hand so that each structural fault can be aimed at one field.
 * Two tests bound how far shared objects may expand. The last test has Python's plistlib rewrite
 * real disk-tool XML as binary and compares the two parses.
 */
#include "vandrel/block/plist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "plist_xml_writer.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::block {
namespace {

// parse_plist detects the form from the bytes, so this one helper serves the XML, text and binary
// cases.
std::expected<PlistValue, std::string> parse(std::string_view text) { return parse_plist(host::as_bytes(text)); }

// Reads two hex digits per byte. Because the loop needs i + 1 below the size, a trailing odd digit
// is dropped. std::stoi throws on a pair that is not hex.
std::vector<std::byte> from_hex(std::string_view hex) {
  std::vector<std::byte> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::byte>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The same tree in XML and, written by Python's plistlib, in binary form.
constexpr std::string_view kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>zeta</key>	<integer>-5</integer>
	<key>alpha</key> <integer>18446744073709551615</integer>
	<key>min</key> <integer>-9223372036854775808</integer>
	<key>pi</key> <real>1.5</real>
	<key>yes</key> <true/>
	<key>no</key> <false/>
	<key>when</key> <date>2024-02-29T12:30:15Z</date>
	<key>blob</key>
	<data>
	AAH+
	/w==
	</data>
	<key>list</key>
	<array>
		<string>a</string>
		<string>é€😀</string>
		<array/>
		<dict/>
	</array>
	<key>big</key> <integer>9223372036854775808</integer>
</dict>
</plist>
)";
// Turned into bytes by from_hex. The result must parse to a tree equal to the one parsed from
// kXml.
constexpr std::string_view kBinaryHex =
    "62706c6973743030da0102030405060708090a0b0c0d0e0f1011121318547a65746155616c706861536d696e52706953796573526e"
    "6f547768656e54626c6f62546c6973745362696713fffffffffffffffb140000000000000000ffffffffffffffff1380000000000000"
    "00233ff800000000000009083341c5c8582b800000440001feffa41415161751616400e920acd83dde00a0d014000000000000000080"
    "00000000000000081d22282c2f33363b40454952636c75767780858a8c95969700000000000001010000000000000019000000000000"
    "000000000000000000a8";

// Checks kinds, values and key order at once. Each accessor yields nullopt or nullptr when asked
// for a kind the value does not hold.
void expect_sample_tree(const PlistValue& root) {
  const PlistDict* dict = root.as_dict();
  ASSERT_NE(dict, nullptr);
  std::vector<std::string> keys;
  // entries() must keep document order, not sorted order: "zeta" comes before "alpha".
  for (const auto& [key, value] : dict->entries()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "min", "pi", "yes", "no", "when", "blob", "list", "big"}));

  EXPECT_EQ(dict->find("zeta")->as_int(), -5);
  EXPECT_EQ(dict->find("zeta")->as_uint(), std::nullopt);  // a negative value never reads as unsigned
  EXPECT_EQ(dict->find("alpha")->as_uint(), std::numeric_limits<std::uint64_t>::max());
  // The maximum uint64 does not fit int64, so the signed view is empty.
  EXPECT_EQ(dict->find("alpha")->as_int(), std::nullopt);
  EXPECT_EQ(dict->find("min")->as_int(), std::numeric_limits<std::int64_t>::min());
  // 2^63 is one past the int64 maximum, so it is readable only as unsigned.
  EXPECT_EQ(dict->find("big")->as_uint(), std::uint64_t{1} << 63);
  EXPECT_EQ(dict->find("pi")->as_real(), 1.5);
  EXPECT_EQ(dict->find("yes")->as_bool(), true);
  EXPECT_EQ(dict->find("no")->as_bool(), false);
  // 2024-02-29T12:30:15Z, in seconds after 2001-01-01.
  EXPECT_EQ(dict->find("when")->as_date(), PlistDate{730902615.0});
  // The Base64 in kXml is split across lines with tabs, so whitespace inside <data> must be
  // ignored to yield these four bytes.
  const std::vector<std::byte> blob{std::byte{0}, std::byte{1}, std::byte{0xfe}, std::byte{0xff}};
  EXPECT_EQ(*dict->find("blob")->as_data(), blob);
  const PlistArray* list = dict->find("list")->as_array();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ(*(*list)[1].as_string(), "é€😀");
  EXPECT_EQ((*list)[3].kind(), PlistKind::dict);
  EXPECT_EQ(dict->find("absent"), nullptr);
  EXPECT_EQ(dict->find("pi")->as_string(), nullptr);  // no conversion between kinds
}

// Builds a value holding every kind, text that needs escaping, and empty containers. It then
// checks that writing and parsing it back gives an equal value.
TEST(ParsePlist, ReadsBackWhatTheToolsXmlWriterWrites) {
  PlistDict inner;
  inner.insert("Name", PlistValue::string("a <b> & c"));
  // The unsigned maximum has to come back as unsigned, without a sign.
  inner.insert("Big", PlistValue::unsigned_integer(~std::uint64_t{0}));
  inner.insert("Negative", PlistValue::integer(-42));
  inner.insert("Flag", PlistValue::boolean(false));
  inner.insert("Real", PlistValue::real(1.5));
  inner.insert("Data", PlistValue::data({std::byte{0}, std::byte{0xFF}}));
  // 86400 seconds after 2001-01-01 is written as 2001-01-02T00:00:00Z.
  inner.insert("Date", PlistValue::date(PlistDate{86400}));
  inner.insert("Empty", PlistValue::array({}));
  PlistDict top;
  top.insert("Items", PlistValue::array({PlistValue::dict(inner), PlistValue::dict({})}));
  const PlistValue value = PlistValue::dict(top);
  const auto parsed = parse_xml_plist(host::as_bytes(write_xml_plist(value)));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, value);

  // Texts XML cannot hold come back as U+FFFD rather than breaking the list.
  const auto odd = parse_xml_plist(host::as_bytes(write_xml_plist(PlistValue::string("a\x01z\xFF"))));
  // \x01 is a C0 control that the writer replaces, and \xFF is invalid UTF-8. Each becomes EF BF
  // BD, so the text keeps its length in characters.
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(*odd->as_string(), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
}

TEST(ParsePlist, ReadsXmlAndBinaryFormsAlike) {
  const auto xml = parse(kXml);
  ASSERT_TRUE(xml) << xml.error();
  expect_sample_tree(*xml);

  const std::vector<std::byte> binary_bytes = from_hex(kBinaryHex);
  const auto binary = parse_plist(binary_bytes);
  ASSERT_TRUE(binary) << binary.error();
  expect_sample_tree(*binary);
  // Beyond each tree passing the checks, the two must compare equal as whole values.
  EXPECT_EQ(*binary, *xml);
}

TEST(ParsePlist, ReadsTheTextForm) {
  const auto value = parse(R"(// disk geometry
    { "band-size" = <*I8388608>; size = <*I-3>; /* comment */ name = "a \"q\" \U00e9\n";
      list = (one, "two", <0aFF 10>, <*BY>, <*R2.5>, <*D2001-01-02 00:00:00 +0000>); empty = {}; })");
  ASSERT_TRUE(value) << value.error();
  PlistDict expected;
  // <*I> values come back as integers, a negative one included.
  expected.insert("band-size", PlistValue::integer(8388608));
  expected.insert("size", PlistValue::integer(-3));
  // The \U00e9 escape must become the UTF-8 bytes C3 A9.
  expected.insert("name", PlistValue::string("a \"q\" \xC3\xA9\n"));
  expected.insert("list", PlistValue::array({PlistValue::string("one"), PlistValue::string("two"),
                                             PlistValue::data({std::byte{0x0a}, std::byte{0xff}, std::byte{0x10}}),
                                             PlistValue::boolean(true), PlistValue::real(2.5),
                                             PlistValue::date(PlistDate{86400})}));
  expected.insert("empty", PlistValue::dict({}));
  EXPECT_EQ(*value, PlistValue::dict(std::move(expected)));
}

// Whitespace in <string> is kept, while <data> and <integer> are trimmed. Entities, character
// references and CDATA are resolved.
TEST(ParsePlist, KeepsXmlTextExactly) {
  const auto value = parse(
      "<plist><array><string>  </string><string>a &amp; &lt;b&gt; &#x263A;</string>"
      "<string><![CDATA[<raw>]]></string><data>  Zm9v\n</data><integer> 0x10 </integer></array></plist>");
  ASSERT_TRUE(value) << value.error();
  const PlistArray& array = *value->as_array();
  EXPECT_EQ(*array[0].as_string(), "  ");
  EXPECT_EQ(*array[1].as_string(), "a & <b> \xE2\x98\xBA");
  EXPECT_EQ(*array[2].as_string(), "<raw>");
  // "Zm9v" with the surrounding whitespace ignored gives three bytes.
  EXPECT_EQ(array[3].as_data()->size(), 3u);
  // The trimmed " 0x10 " is accepted as hexadecimal, giving 16.
  EXPECT_EQ(array[4].as_uint(), 16u);
}

// Declared entities, internal or external, must never be expanded or fetched.
TEST(ParsePlist, ExpandsNoDeclaredEntities) {
  // An internal DTD subset is skipped, never used: &boom; stays as it stands.
  const auto value = parse(
      R"(<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY boom "aaaaaaaaaa"> <!ENTITY ext SYSTEM "file:///etc/passwd">]>
         <plist><string>&boom;&ext;</string></plist>)");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value->as_string(), "&boom;&ext;");
}

// Text-form offsets count bytes from the start of the input. For example, "{ a = b; " is 9 bytes,
// so its end is reported at offset 9.
TEST(ParsePlist, RejectsMalformedXmlAndText) {
  const struct {
    std::string_view text, error;
  } cases[] = {
      {"", "empty property list"},
      {"<plist><dict><key>a</key></dict></plist>", "<dict> key \"a\" has no value"},
      {"<plist><dict><string>a</string><true/></dict></plist>", "<dict> holds <string> where a <key> belongs"},
      {"<plist><integer>18446744073709551616</integer></plist>", "invalid <integer> \"18446744073709551616\""},
      {"<plist><integer>-9223372036854775809</integer></plist>", "invalid <integer> \"-9223372036854775809\""},
      {"<plist><integer>12abc</integer></plist>", "invalid <integer> \"12abc\""},
      {"<plist><data>Zh==</data></plist>", "invalid <data>: non-canonical Base64 padding"},
      {"<plist><date>2023-02-29T00:00:00Z</date></plist>", "invalid <date> \"2023-02-29T00:00:00Z\""},
      {"<plist><blob/></plist>", "unknown element <blob>"},
      {"<plist><true/><true/></plist>", "<plist> holds 2 values, expected 1"},
      {"<plist><array><string>x</array></plist>", "XML error at offset 25: Start-end tags mismatch"},
      {"{ a = b; ", "unexpected end of text at offset 9"},
      {"{ a = b }", "expected ';' after the value of \"a\" at offset 8"},
      {"( a b )", "expected ',' or ')' in array at offset 4"},
      {"\"open", "unterminated string at offset 5"},
      {"<0a1>", "odd number of hexadecimal digits in <data> at offset 4"},
      {"<*I12x>", "invalid typed value <*I12x> at offset 3"},
      {"a b", "unexpected 'b' after the value at offset 2"},
  };
  // Each input must fail with exactly the listed message, not merely fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = parse(c.text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), c.error);
  }
}

// 600 nested arrays exceed the 512-level limit in both the XML and the text form. Only the start
// of the message is compared.
TEST(ParsePlist, BoundsNestingInEveryForm) {
  std::string xml = "<plist>", text;
  for (int i = 0; i < 600; ++i) xml += "<array>", text += "(";
  for (int i = 0; i < 600; ++i) xml += "</array>", text += ")";
  xml += "</plist>";
  for (const std::string& input : {xml, text}) {
    const auto value = parse(input);
    ASSERT_FALSE(value);
    EXPECT_TRUE(value.error().starts_with("nesting deeper than 512 levels")) << value.error();
  }
}

// A binary list from objects (1-byte references, offsets of `offset_size`
// bytes), top object 0.
std::vector<std::byte> binary_list(const std::vector<std::vector<std::uint8_t>>& objects,
                                   std::uint64_t count_override = 0, std::uint8_t top = 0,
                                   std::uint8_t offset_size = 1) {
  // Objects follow the 8-byte magic directly, so the first one sits at 0x8, the offset the error
  // messages quote.
  std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint64_t> offsets;
  for (const auto& object : objects) {
    // Each object's start offset is recorded for the offset table written after all objects.
    offsets.push_back(out.size());
    out.insert(out.end(), object.begin(), object.end());
  }
  const std::uint64_t table = out.size();
  // Each offset is written big-endian in offset_size bytes.
  for (const std::uint64_t offset : offsets)
    for (int i = offset_size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
  // A nonzero count_override replaces the real count, so the trailer can claim more objects than
  // exist.
  const std::uint64_t count = count_override != 0 ? count_override : objects.size();
  // In the 32-byte trailer, byte 6 is the offset size and byte 7 the reference size. Bytes 8–15
  // hold the object count, byte 23 the low byte of the top object, and bytes 24–31 the table
  // offset, all big-endian.
  std::vector<std::uint8_t> trailer(32, 0);
  trailer[6] = offset_size;
  trailer[7] = 1;
  for (int i = 0; i < 8; ++i) trailer[8 + i] = static_cast<std::uint8_t>(count >> (56 - 8 * i));
  trailer[23] = top;
  for (int i = 0; i < 8; ++i) trailer[24 + i] = static_cast<std::uint8_t>(table >> (56 - 8 * i));
  out.insert(out.end(), trailer.begin(), trailer.end());
  std::vector<std::byte> bytes;
  for (auto b : out) bytes.push_back(static_cast<std::byte>(b));
  return bytes;
}

// Each case breaks one rule of the binary layout and must fail with its own message.
TEST(ParsePlist, RejectsMalformedBinary) {
  const struct {
    const char* name;
    std::vector<std::byte> bytes;
    std::string_view error;
  } cases[] = {
      {"cycle", binary_list({{0xa1, 0x00}}), "object 0 contains itself"},
      {"indirect cycle", binary_list({{0xa1, 0x01}, {0xa1, 0x00}}), "object 0 contains itself"},
      {"reference past the table", binary_list({{0xa1, 0x05}}), "object reference 5 is not below the object count 1"},
      {"count past the data", binary_list({{0xa3, 0x00}}), "container at 0x8 with 3 entries runs past the object area"},
      {"string past the data", binary_list({{0x5f, 0x10, 0x40, 'a'}}),
       "object at 0x8 of 64 units runs past the object area"},
      {"table past the trailer", binary_list({{0x09}}, 200),
       "offset table at 0x9 with 200 entries lies outside the file"},
      {"top past the count", binary_list({{0x09}}, 0, 4), "top object 4 is not below the object count 1"},
      {"key not a string", binary_list({{0xd1, 0x01, 0x01}, {0x09}}),
       "dictionary at 0x8 has a key that is not a string"},
      {"integer above 64 bits", binary_list({{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}),
       "integer at 0x8 does not fit 64 bits"},
      {"uid", binary_list({{0x80, 0x01}}), "unsupported object marker 0x80 at 0x8"},
      {"no objects", binary_list({}), "binary property list holds no objects"},
  };
  // The name is traced so that a failing case can be identified.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = parse_plist(c.bytes);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), c.error);
  }
}

// Sixty arrays each refer twice to the next, so a naive expansion visits 2^60 leaves from only 61
// objects. The parse must stop at the budget.
TEST(ParsePlist, BoundsSharedObjectExpansion) {
  // Object i is an array holding object i+1 twice: 2^60 leaves from 60 objects.
  std::vector<std::vector<std::uint8_t>> objects;
  for (std::uint8_t i = 0; i < 60; ++i)
    objects.push_back({0xa2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
  objects.push_back({0x09});
  const auto value = parse_plist(binary_list(objects));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "binary property list expands beyond 1048576 values or 16777216 bytes");
}

// The budget counts the UTF-8 a string becomes, not its stored bytes: shared
// Latin-1 or UTF-16 text would otherwise expand to up to twice the budget.
TEST(ParsePlist, BoundsSharedTextByItsUtf8Length) {
  // Three levels of arrays of 15 make 3,375 references to one string of 4,000
  // bytes as stored: 13.5 MB stored, 20 to 27 MB as UTF-8.
  const auto tree = [](std::uint8_t marker, std::uint16_t units, std::uint8_t byte) {
    std::vector<std::vector<std::uint8_t>> objects;
    for (std::uint8_t level = 0; level < 3; ++level) {
      std::vector<std::uint8_t> array{0xaf, 0x10, 15};
      array.insert(array.end(), 15, static_cast<std::uint8_t>(level + 1));
      objects.push_back(std::move(array));
    }
    // After the marker, 0x11 announces a 2-byte big-endian length in units: 4000 one-byte
    // characters, or 2000 two-byte UTF-16 units from the same 4000 bytes.
    std::vector<std::uint8_t> leaf{marker, 0x11, static_cast<std::uint8_t>(units >> 8),
                                   static_cast<std::uint8_t>(units)};
    leaf.insert(leaf.end(), 4000, byte);
    objects.push_back(std::move(leaf));
    return binary_list(objects, 0, 0, 2);
  };
  const struct {
    const char* name;
    std::vector<std::byte> bytes;
  } cases[] = {
      {"Latin-1 text", tree(0x5f, 4000, 0xe9)},  // U+00E9, 2 bytes as UTF-8
      {"UTF-16 text", tree(0x6f, 2000, 0x21)},   // U+2121, 3 bytes as UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = parse_plist(c.bytes);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), "binary property list expands beyond 1048576 values or 16777216 bytes");
  }
  // The same tree of ASCII text stays within the budget.
  const auto ascii = parse_plist(tree(0x5f, 4000, 'a'));
  ASSERT_TRUE(ascii) << ascii.error();
  // The top object is the outer array of 15 references.
  EXPECT_EQ(ascii->as_array()->size(), 15u);
}

// Runs only when python3 is available. Each fixture is also skipped when it is missing.
TEST(ParsePlist, ReadsRealDiskToolOutputLikePythonsBinaryWriter) {
  VANDREL_TOOL_OR_SKIP("python3");
  for (const char* name : {"info-mounted-volume.plist", "info-locked-volume.plist", "apfs-list-container.plist",
                           "apfs-listsnapshots.plist"}) {
    SCOPED_TRACE(name);
    VANDREL_FIXTURE_OR_SKIP(path, std::string("disktool/") + name);
    const testing::TempDir dir;
    const auto binary_path = dir / "binary.plist";
    // sort_keys=False keeps the XML's key order in the binary output, so the two parsed trees can
    // compare equal.
    const auto converted = testing::run_command(
        {"python3", "-c",
         "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
         "open(sys.argv[2],'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY, sort_keys=False))",
         path.string(), binary_path.string()});
    ASSERT_EQ(converted.exit_code, 0);
    const auto xml = parse_plist(testing::read_file(path));
    ASSERT_TRUE(xml) << xml.error();
    ASSERT_NE(xml->as_dict(), nullptr);
    const auto binary = parse_plist(testing::read_file(binary_path));
    ASSERT_TRUE(binary) << binary.error();
    EXPECT_EQ(*binary, *xml);
  }
}

}  // namespace
}  // namespace vandrel::block
