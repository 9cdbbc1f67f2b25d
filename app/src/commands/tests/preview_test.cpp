// The preview's budget, its hex dump and the choice of kind, on windows made
// in the test; the reads behind them are tested through vinvoke.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "preview.h"
#include "reply_json.h"

namespace vandrel::app::commands {
namespace {

using Json = nlohmann::ordered_json;

// The preview reply as the page reads it.
Json preview_reply(std::string_view path, std::uint64_t total_size, std::string_view name, std::uint64_t offset,
                   host::Buffer window) {
  // Runs the payload through the reply's own JSON writer and parses the text back, so each case
  // reads the keys as the page would; a writer failure is recorded against the test and yields a
  // null Json.
  const auto text = json_text(preview_payload(path, total_size, name, offset, std::move(window)));
  EXPECT_TRUE(text) << text.error();
  return text ? Json::parse(*text) : Json();
}

// Copies each char as one byte, so a window built with an embedded zero or a high byte (such as
// "a\0b" given length 3) keeps every byte.
host::Buffer bytes_of(std::string_view text) {
  host::Buffer out;
  for (const char c : text) out.push_back(static_cast<std::byte>(c));
  return out;
}

// The cases show the image budget follows the last extension only, compared without case
// ("PHOTO.JPG"): ".png" counts, but "png", "notes." and "x.pngx" do not. A given maximum lowers
// either budget and is itself capped per kind: UINT64_MAX gives 0xC00000 for webp and 0x200000 for
// bin, 0xC00001 gives 0xC00000, and zero stays zero.
TEST(PreviewLimit, ImagesGetTheLargerWindowAndAGivenMaximumLowersEither) {
  const struct {
    const char* name;
    std::optional<std::uint64_t> maximum;
    std::uint64_t budget;
  } cases[] = {
      {"photo.png", std::nullopt, 0x800000},
      {"notes.txt", std::nullopt, 0x40000},
      {"PHOTO.JPG", std::nullopt, 0x800000},
      {".png", std::nullopt, 0x800000},
      {"archive.tar.gz", std::nullopt, 0x40000},
      {"png", std::nullopt, 0x40000},
      {"notes.", std::nullopt, 0x40000},
      {"x.svg", 100, 100},
      {"x.txt", 100, 100},
      {"x.webp", UINT64_MAX, 0xC00000},
      {"x.bin", UINT64_MAX, 0x200000},
      {"x.gif", 0, 0},
      {"x.JPEG", 0xC00001, 0xC00000},
      {"x.pngx", std::nullopt, 0x40000},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_limit(c.name, c.maximum), c.budget) << c.name;
}

TEST(HexDump, WritesSixteenBytesALineWithOffsetHexAndCharacters) {
  std::string all;
  // Builds the bytes 0x30 to 0x3F and then 0x7F, so the first line is full and the second holds
  // one byte, DEL, which is drawn as '.' in the character column.
  for (int i = 0; i < 17; ++i) all += static_cast<char>(i == 16 ? 0x7F : 0x30 + i);
  const host::Buffer bytes = bytes_of(all);
  // A short line pads its hex column to 48 characters plus 2 spaces ("61 62 63" is 8 characters,
  // then 42 spaces), and pads the character column to 16 between the bars.
  EXPECT_EQ(format_hex_dump(bytes_of("abc"), 0), std::vector<std::string>{"00000000  61 62 63" + std::string(42, ' ') +
                                                                          "|abc" + std::string(13, ' ') + "|"});
  // The offset is printed in hex from the given base: 4096 is written as 00001000 and the next
  // line, 4096+16, as 00001010. An extra space splits the hex column after its eighth byte.
  EXPECT_EQ(format_hex_dump(bytes, 4096),
            (std::vector<std::string>{
                "00001000  30 31 32 33 34 35 36 37  38 39 3a 3b 3c 3d 3e 3f  |0123456789:;<=>?|",
                "00001010  7f" + std::string(48, ' ') + "|." + std::string(15, ' ') + "|",
            }));
  // An offset past eight digits takes the digits it needs.
  EXPECT_EQ(format_hex_dump(bytes_of(std::string("\x00\xff\x20\x7e", 4)), 0x123456789)[0],
            "123456789  00 ff 20 7e" + std::string(39, ' ') + "|.. ~" + std::string(12, ' ') + "|");
  // An empty window gives no lines at all, not one empty line.
  EXPECT_TRUE(format_hex_dump({}, 0).empty());
  // Every line is 78 characters: 8 offset digits, 2 spaces, 48 for the hex column, 2 spaces and 18
  // for the bars and characters.
  for (const std::string& line : format_hex_dump(bytes, 0)) EXPECT_EQ(line.size(), 78u);
}

// One row of the kind table: a window of the file, with its offset and the file's total size, and
// the kind, MIME type and shown text the payload must report.
struct KindCase {
  const char* what;
  std::string name;
  std::string window;
  std::uint64_t offset;
  std::uint64_t total;
  const char* kind;
  const char* mime;
  std::optional<std::string> text;  // for text: the text shown
};

TEST(PreviewPayload, ChoosesImageTextOrBinary) {
  const std::string cafe = "caf\xc3\xa9";
  const std::string escape_late = std::string(600, 'a') + "\x1b";
  // The rows show the rules for each kind. An image needs the whole file in the window from offset
  // 0. A zero byte, or an escape within the first 512 bytes, makes binary, while tab, form feed,
  // CR, LF and DEL stay text. A character cut by the window's end is dropped while the file goes
  // on. A file that ends broken, a window starting mid-character or a broken byte inside makes
  // binary.
  const KindCase cases[] = {
      {"whole image", "a.PNG", "\x89PNG", 0, 4, "image", "image/png", std::nullopt},
      {"svg", "a.svg", "<svg/>", 0, 6, "image", "image/svg+xml", std::nullopt},
      {"image not whole", "a.png", "\x89PNG", 0, 5, "binary", "application/octet-stream", std::nullopt},
      {"image at an offset", "a.jpg", "abc", 1, 4, "text", "text/plain", "abc"},
      {"empty window", "a.txt", "", 0, 10, "text", "text/plain", ""},
      {"tab, form feed, CR", "a.txt", "a\tb\fc\r\n", 0, 7, "text", "text/plain", "a\tb\fc\r\n"},
      {"escape early", "a.txt", "a\x1b", 0, 2, "binary", "application/octet-stream", std::nullopt},
      {"escape after 512", "a.txt", escape_late, 0, 601, "text", "text/plain", escape_late},
      {"zero byte", "a.txt", std::string("a\0b", 3), 0, 3, "binary", "application/octet-stream", std::nullopt},
      {"DEL", "a.txt", "a\x7f", 0, 2, "text", "text/plain", "a\x7f"},
      {"window cuts a character", "a.txt", cafe.substr(0, 4), 0, 5, "text", "text/plain", "caf"},
      {"window cuts an emoji", "a.txt", "ab\xf0\x9f\x98", 0, 9, "text", "text/plain", "ab"},
      {"file ends in a broken character", "a.txt", cafe.substr(0, 4), 0, 4, "binary", "application/octet-stream",
       std::nullopt},
      {"window starts inside a character", "a.txt", "\xa9 ok", 4, 8, "binary", "application/octet-stream",
       std::nullopt},
      {"broken in the middle", "a.txt", "a\xc3(b", 0, 10, "binary", "application/octet-stream", std::nullopt},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Json payload = preview_reply("/dir/" + c.name, c.total, c.name, c.offset, bytes_of(c.window));
    EXPECT_EQ(payload["path"], "/dir/" + c.name);
    EXPECT_EQ(payload["totalSize"], c.total);
    EXPECT_EQ(payload["kind"], c.kind);
    EXPECT_EQ(payload["mime"], c.mime);
    // For text, the bytes counted and dumped are those of the trimmed text. "window cuts a
    // character" has a 4-byte window but shows "caf", so previewBytes is 3 and there is one hex
    // line.
    const std::size_t shown = c.text ? c.text->size() : c.window.size();
    EXPECT_EQ(payload["previewBytes"], shown);
    EXPECT_EQ(payload["text"], c.text ? Json(*c.text) : Json(nullptr));
    // Rounds up to whole 16-byte lines; the 601-byte escape_late text gives (601+15)/16 = 38.
    EXPECT_EQ(payload["hexLines"].size(), (shown + 15) / 16);
    if (std::string(c.kind) == "image") {
      // rfind from position 0 returns 0 only when the data URL starts with the
      // "data:<mime>;base64," prefix.
      EXPECT_EQ(payload["dataUrl"].get<std::string>().rfind(std::string("data:") + c.mime + ";base64,", 0), 0u);
    } else {
      EXPECT_TRUE(payload["dataUrl"].is_null());
    }
  }
}

TEST(PreviewPayload, WritesItsKeysInOrderAndTheImageAsBase64) {
  // Key order is fixed, and an image still writes "text" as null rather than leaving the key out.
  EXPECT_EQ(json_text(preview_payload("/i.gif", 3, "i.gif", 0, bytes_of("GIF"))).value(),
            R"({"path":"/i.gif","totalSize":3,"previewBytes":3,"kind":"image","mime":"image/gif","text":null,)"
            R"("dataUrl":"data:image/gif;base64,R0lG","hexLines":["00000000  47 49 46)" +
                std::string(42, ' ') + "|GIF" + std::string(13, ' ') + R"(|"]})");
  // An empty image file is still an image, its data URL ending after "base64,".
  EXPECT_EQ(preview_reply("/e.png", 0, "e.png", 0, {})["dataUrl"], "data:image/png;base64,");
  // The hex dump stops after 4096 bytes of a longer window.
  const Json long_text = preview_reply("/l.txt", 5000, "l.txt", 0, bytes_of(std::string(5000, 'x')));
  // A 5000-byte window dumps only its first 4096 bytes: 4096/16 = 256 lines, the last starting at
  // 0xff0 = 4080.
  EXPECT_EQ(long_text["hexLines"].size(), 256u);
  EXPECT_EQ(long_text["hexLines"].back().get<std::string>().substr(0, 8), "00000ff0");
}

}  // namespace
}  // namespace vandrel::app::commands
