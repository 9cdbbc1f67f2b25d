#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_table.h"
#include "preview.h"
#include "source_session.h"
#include "vandrel/app/overlay/safe_overlay.h"
#include "vandrel/app/replies/json_writer.h"
#include "vandrel/app/replies/record_json.h"
#include "vandrel/os/attach.h"
#include "vandrel/os/capabilities.h"
#include "vandrel/os/image_clone.h"
#include "vandrel/drive/webdav_server.h"

namespace vandrel::app {

// The application's description: `AppInfo`.
struct AppInfo {
  std::string_view version;
  std::string_view build;
  os::EnvironmentCapabilities capabilities;
};

// The JSON form of the records the command layer answers beyond the engine's:
// those of the drives and the system's helpers, the overlay's summary, and
// the command layer's own (a write's `WriteActionResult`, the preview, the
// started drive with its token, the application's description).
void write_json(JsonWriter& out, const drive::WebDavServerInfo& info);  // never the token
void write_json(JsonWriter& out, const drive::StartedDrive& started);
void write_json(JsonWriter& out, const os::EnvironmentCapabilities& capabilities);
void write_json(JsonWriter& out, const os::ImageCloneReport& report);
void write_json(JsonWriter& out, const os::OsMountResult& result);
// The overlay's summary; its texts with broken UTF-8 shown as U+FFFD.
void write_json(JsonWriter& out, const OverlaySummary& summary);
// `WriteActionResult`: "safe-overlay" with the overlay's summary for a staged
// change, "native-rw" and null otherwise; "skippedCount" only when special
// entries were left out.
void write_json(JsonWriter& out, const WriteOutcome& outcome);
void write_json(JsonWriter& out, const commands::FilePreviewPayload& payload);
void write_json(JsonWriter& out, const AppInfo& info);

// A reply written by `write` into one text. A text in it that is not UTF-8
// fails the reply with the writer's message; no partial reply is sent.
template <typename Write>
[[nodiscard]] BodyResult written_reply(Write&& write, std::size_t reserve = 0) {
  std::string text;
  text.reserve(reserve);
  JsonWriter out(text);
  std::forward<Write>(write)(out);
  if (out.error()) return std::unexpected(*out.error());
  return ReplyText{std::move(text)};
}

// A reply of one record, list or optional record, by its writer.
template <typename T>
[[nodiscard]] BodyResult reply_of(const T& value) {
  return written_reply([&value](JsonWriter& out) { write_json(out, value); });
}

// The replies that are no record: nothing, a yes-or-no, a count, a text.
[[nodiscard]] BodyResult null_reply();
[[nodiscard]] BodyResult bool_reply(bool value);
[[nodiscard]] BodyResult count_reply(std::uint64_t value);
[[nodiscard]] BodyResult text_reply(std::string_view text);

// From this many entries on, a listing is a wide one: its entries are packed
// and released before its text is written.
inline constexpr std::size_t kWideListing = 10'000;

// A list of entries, its whole text reserved before it is written so that a
// long listing is not copied while it grows. A listing of at least
// `wide_from` entries is written from a compact copy of its entries, so that
// its memory peaks at its text rather than at its entries and its text
// together; the text is the same either way.
[[nodiscard]] BodyResult entry_list_reply(std::vector<core::FileEntry> entries, std::size_t wide_from = kWideListing);

}  // namespace vandrel::app
