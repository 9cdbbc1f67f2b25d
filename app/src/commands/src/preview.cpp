// File preview and its hex dump.
#include "preview.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "command_bodies.h"
#include "reply_json.h"
#include "vandrel/block/base64.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"
#include "source_session.h"

namespace vandrel::app::commands {
namespace {

// With no maximum the default applies; the most caps a maximum given by the caller. For example,
// "photo.PNG" with 20 MiB asked is read up to 12 MiB, while "notes.txt" with no maximum gets 256
// KiB.
constexpr std::uint64_t kImageDefault = 0x800000;  // 8 MiB
constexpr std::uint64_t kImageMost = 0xC00000;     // 12 MiB
constexpr std::uint64_t kOtherDefault = 0x40000;   // 256 KiB
constexpr std::uint64_t kOtherMost = 0x200000;     // 2 MiB
// The hex dump covers at most 4096 bytes, which is 256 lines, and the control-byte scan looks at
// only the first 512 bytes of text.
constexpr std::size_t kHexDumpBytes = 4096;
constexpr std::size_t kControlScan = 512;

struct ImageType {
  std::string_view extension;
  std::string_view mime;
};
// Matched against the lower-cased extension, so "JPG" and "Jpeg" both count.
constexpr std::array<ImageType, 6> kImageTypes{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
}};

// The text after the name's last dot, ASCII letters lower-cased; a name
// without a dot, or ending in one, has none.
std::string extension_of(std::string_view name) {
  // "archive.tar.gz" gives "gz" and "README" gives nothing. "file." gives an empty extension,
  // which matches no type, and ".png" gives "png".
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(name.substr(dot + 1));
  // Only A to Z are lowered; bytes outside ASCII are left as they are.
  std::ranges::transform(extension, extension.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return extension;
}

std::optional<std::string_view> image_mime(std::string_view name) {
  const std::string extension = extension_of(name);
  for (const ImageType& type : kImageTypes)
    if (type.extension == extension) return type.mime;
  return std::nullopt;
}

// Bytes below the space that text does not hold: everything but the tab,
// line feed, vertical tab, form feed and carriage return (zero is judged
// on its own).
bool is_binary_control(std::byte b) {
  const auto c = std::to_integer<unsigned>(b);
  // Bytes 0x09 to 0x0D, which are tab through carriage return, are allowed, and 0x7F is not
  // counted as a control byte.
  return (c >= 0x01 && c <= 0x08) || (c >= 0x0E && c <= 0x1F);
}

std::string_view as_text(host::Bytes bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

}  // namespace

std::uint64_t preview_limit(std::string_view name, std::optional<std::uint64_t> maximum) {
  const bool image = image_mime(name).has_value();
  if (!maximum) return image ? kImageDefault : kOtherDefault;
  // A maximum of 0 gives a limit of 0.
  return std::min(*maximum, image ? kImageMost : kOtherMost);
}

// Each row of the byte column holds 16 cells of 3 characters plus one extra space after the
// eighth, 49 characters in all. A short last row is padded so that its character column lines up.
// For example, 20 bytes from base 0x1000 give rows "00001000" and "00001010", the second with 4
// bytes and 12 blank cells. Offsets wider than 8 hex digits are printed in full.
std::vector<std::string> format_hex_dump(host::Bytes bytes, std::uint64_t base_offset) {
  std::vector<std::string> lines;
  lines.reserve((bytes.size() + 15) / 16);
  for (std::size_t start = 0; start < bytes.size(); start += 16) {
    const host::Bytes row = bytes.subspan(start, std::min<std::size_t>(16, bytes.size() - start));
    std::string line = fmt::format("{:08x}  ", base_offset + start);
    for (std::size_t i = 0; i < 16; ++i) {
      if (i < row.size()) {
        line += fmt::format("{:02x} ", std::to_integer<unsigned>(row[i]));
      } else {
        line += "   ";
      }
      if (i == 7) line += ' ';
    }
    line += " |";
    for (std::size_t i = 0; i < 16; ++i) {
      if (i >= row.size()) {
        line += ' ';
        continue;
      }
      const auto c = std::to_integer<unsigned char>(row[i]);
      // Only printable ASCII, 0x20 to 0x7E, appears as itself; every other byte shows as '.'.
      line += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
    }
    line += '|';
    lines.push_back(std::move(line));
  }
  return lines;
}

FilePreviewPayload preview_payload(std::string_view path, std::uint64_t total_size, std::string_view name,
                                   std::uint64_t offset, host::Buffer window) {
  const auto answer = [&](host::Bytes shown, std::string_view kind, std::string_view mime,
                          std::optional<std::string> text, std::optional<std::string> data_url) {
    // The hex dump is of the bytes shown, which for text are the bytes after cutting back, so a
    // cut-off partial character does not appear in it.
    return FilePreviewPayload{.path = std::string(path),
                              .total_size = total_size,
                              .preview_bytes = shown.size(),
                              .kind = std::string(kind),
                              .mime = std::string(mime),
                              .text = std::move(text),
                              .data_url = std::move(data_url),
                              .hex_lines = format_hex_dump(shown.first(std::min(shown.size(), kHexDumpBytes)), offset)};
  };

  const host::Bytes bytes(window);
  // Chosen only when the whole file was read from its start. A truncated or offset window of an
  // image name falls through to the byte checks below.
  if (const auto mime = image_mime(name); mime && offset == 0 && bytes.size() == total_size)
    return answer(bytes, "image", *mime, std::nullopt,
                  fmt::format("data:{};base64,{}", *mime, block::encode_base64(bytes)));

  const auto binary = [&] { return answer(bytes, "binary", "application/octet-stream", std::nullopt, std::nullopt); };
  // A zero byte anywhere in the window makes it binary.
  if (std::ranges::find(bytes, std::byte{0}) != bytes.end()) return binary();
  const host::Utf8Prefix prefix = host::well_formed_utf8_prefix(as_text(bytes));
  // A window that the budget ends inside a character is still text: it is
  // cut back to the last whole character, so the next window starts on one.
  // A file whose own last bytes are a broken character is not text.
  const bool cut_by_budget = prefix.rest_cut_by_end && offset + bytes.size() < total_size;
  if (prefix.length != bytes.size() && !cut_by_budget) return binary();
  const host::Bytes text = bytes.first(prefix.length);
  // Only the first 512 bytes of the text are scanned for control bytes.
  if (std::ranges::any_of(text.first(std::min(text.size(), kControlScan)), is_binary_control)) return binary();
  return answer(text, "text", "text/plain", std::string(as_text(text)), std::nullopt);
}

std::expected<Body, std::string> preview_apfs_file(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string path = VANDREL_TRY(args.text("path"));
  std::optional<std::string> snapshot = VANDREL_TRY(args.optional_text("snapshot"));
  // With no offset, reading starts at 0.
  const std::uint64_t offset = VANDREL_TRY(args.optional_u64("offset")).value_or(0);
  const std::optional<std::uint64_t> maximum = VANDREL_TRY(args.optional_size("maxBytes"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, path = std::move(path), snapshot = std::move(snapshot), offset,
          maximum]() -> BodyResult {
    // The read happens only when the body runs, using the session captured when the command was
    // decoded.
    PreviewWindow window = VANDREL_TRY(session->read_window(volume_index, path, snapshot, offset, maximum));
    return reply_of(preview_payload(path, window.total_size, window.name, offset, std::move(window.bytes)));
  };
}

}  // namespace vandrel::app::commands
