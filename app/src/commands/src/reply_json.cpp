/*
 * Writes the command layer's records as JSON through a JsonWriter, each overload emitting one
 * object with fixed camel-case keys in a fixed order and handing nested records to their own
 * overloads. Null, yes-or-no and count replies are built as literal text without a writer, while a
 * text reply goes through one so it is escaped and checked. Entry listings reserve their estimated
 * size first. A listing of at least `wide_from` entries is packed and its vector freed before any
 * text is written, and the heap's free memory is handed back to the system at that point and then
 * each time `kGiveBackStep` more packed bytes have been released.
 */
#include "reply_json.h"

#include "packed_entries.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vandrel::app {
namespace {

// How much of a wide listing's packed entries is read between two returns
// of the heap's free memory to the system.
constexpr std::size_t kGiveBackStep = 4 * 1024 * 1024;

// On glibc, malloc_trim(0) returns freed heap pages to the system; elsewhere this does nothing.
// Either way the written text is the same, and only the process's footprint differs.
void give_back_free_memory() {
#ifdef __GLIBC__
  (void)::malloc_trim(0);
#endif
}

}  // namespace

void write_json(JsonWriter& out, const drive::WebDavServerInfo& info) {
  out.begin_object();
  out.key("id");
  out.string(info.id);
  out.key("volumeIndex");
  out.number(info.volume_index);
  out.key("volumeName");
  out.string(info.volume_name);
  out.key("snapshotName");
  out.string_or_null(info.snapshot_name);
  out.key("port");
  out.number(std::uint64_t{info.port});
  out.key("url");
  out.string(info.url);
  out.key("username");
  out.string(info.username);
  out.key("requireAuth");
  out.boolean(info.require_auth);
  out.key("windowsCmd");
  out.string(info.windows_cmd);
  out.key("linuxCmd");
  out.string(info.linux_cmd);
  out.key("macosCmd");
  out.string(info.macos_cmd);
  out.end_object();
}

void write_json(JsonWriter& out, const drive::StartedDrive& started) {
  out.begin_object();
  out.key("info");
  write_json(out, started.info);
  // The token sits beside the info, not in it, so only a started drive's reply carries it.
  out.key("token");
  out.string(started.token);
  out.end_object();
}

void write_json(JsonWriter& out, const os::EnvironmentCapabilities& capabilities) {
  out.begin_object();
  out.key("os");
  out.string(capabilities.os);
  out.key("arch");
  out.string(capabilities.arch);
  out.key("webdavSupported");
  out.boolean(capabilities.webdav_supported);
  out.key("nativeMountTool");
  out.string_or_null(capabilities.native_mount_tool);
  out.key("fuseAvailable");
  out.boolean(capabilities.fuse_available);
  out.key("winfspAvailable");
  out.boolean(capabilities.winfsp_available);
  out.key("apfsFuseAvailable");
  out.boolean(capabilities.apfs_fuse_available);
  out.key("mountGuidance");
  out.string(capabilities.mount_guidance);
  out.key("missingTools");
  write_json(out, capabilities.missing_tools);
  out.end_object();
}

void write_json(JsonWriter& out, const os::ImageCloneReport& report) {
  out.begin_object();
  out.key("sourcePath");
  out.string(report.source_path);
  out.key("destinationPath");
  out.string(report.destination_path);
  out.key("bytesCopied");
  out.number(report.bytes_copied);
  out.key("sha256");
  out.string_or_null(report.sha256);
  out.end_object();
}

void write_json(JsonWriter& out, const os::OsMountResult& result) {
  out.begin_object();
  out.key("mounted");
  out.boolean(result.mounted);
  out.key("target");
  out.string(result.target);
  out.key("message");
  out.string(result.message);
  out.end_object();
}

void write_json(JsonWriter& out, const OverlaySummary& summary) {
  out.begin_object();
  out.key("active");
  out.boolean(summary.active);
  out.key("stagingDir");
  // `lossy_string` keeps a staging path or change text with broken UTF-8 from failing the whole
  // reply, which `string` would do through `written_reply`.
  out.lossy_string(summary.staging_dir);
  out.key("changeCount");
  out.number(summary.change_count);
  out.key("changes");
  out.begin_array();
  for (const OverlayChange& change : summary.changes) {
    out.begin_object();
    out.key("path");
    out.lossy_string(change.path);
    out.key("action");
    out.lossy_string(change.action);
    out.key("sizeBytes");
    out.number(change.size_bytes);
    out.key("renamedFrom");
    // The key is always present, holding null for a change that was not a rename, so readers see
    // one shape.
    if (change.renamed_from) {
      out.lossy_string(*change.renamed_from);
    } else {
      out.null();
    }
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

void write_json(JsonWriter& out, const WriteOutcome& outcome) {
  out.begin_object();
  out.key("mode");
  out.string(outcome.staged ? "safe-overlay" : "native-rw");
  out.key("affectedPath");
  out.string(outcome.affected_path);
  out.key("count");
  out.number(outcome.count);
  out.key("overlay");
  write_json(out, outcome.staged);
  if (outcome.skipped > 0) {
    out.key("skippedCount");
    out.number(outcome.skipped);
  }
  out.end_object();
}

void write_json(JsonWriter& out, const commands::FilePreviewPayload& payload) {
  out.begin_object();
  out.key("path");
  out.string(payload.path);
  out.key("totalSize");
  out.number(payload.total_size);
  out.key("previewBytes");
  out.number(payload.preview_bytes);
  out.key("kind");
  out.string(payload.kind);
  out.key("mime");
  out.string(payload.mime);
  out.key("text");
  out.string_or_null(payload.text);
  out.key("dataUrl");
  out.string_or_null(payload.data_url);
  out.key("hexLines");
  write_json(out, payload.hex_lines);
  out.end_object();
}

void write_json(JsonWriter& out, const AppInfo& info) {
  out.begin_object();
  out.key("version");
  out.string(info.version);
  out.key("build");
  out.string(info.build);
  out.key("capabilities");
  write_json(out, info.capabilities);
  out.end_object();
}

BodyResult null_reply() { return ReplyText{"null"}; }

BodyResult bool_reply(bool value) { return ReplyText{value ? "true" : "false"}; }

BodyResult count_reply(std::uint64_t value) { return ReplyText{std::to_string(value)}; }

BodyResult text_reply(std::string_view text) {
  return written_reply([text](JsonWriter& out) { out.string(text); });
}

BodyResult entry_list_reply(std::vector<core::FileEntry> entries, std::size_t wide_from) {
  // The reserve estimate counts both brackets and one separator per entry, plus each entry's size
  // hint; three entries hinting 100 bytes each reserve 305.
  std::size_t size = entries.size() + 2;
  if (entries.size() < wide_from) {
    for (const core::FileEntry& entry : entries) size += json_size_hint(entry);
    // `entries` is captured by reference, since `written_reply` runs the writer before it returns.
    return written_reply([&entries](JsonWriter& out) { write_json(out, entries); }, size);
  }
  // A wide listing is written in two passes, so that its entries and its
  // text are never held whole at the same time. First each entry is packed
  // and its texts released; the entries' vector then goes back at once.
  PackedEntries packed;
  for (core::FileEntry& entry : entries) {
    size += json_size_hint(entry);
    // Packing happens in the same pass as the size hint, so each entry is read once before the
    // vector goes.
    packed.append(entry);
  }
  // Swapping with an empty vector releases the capacity too, which clear() would keep.
  std::vector<core::FileEntry>().swap(entries);
  // What the listing's making freed goes back too, before the text is
  // written.
  give_back_free_memory();
  // Then each entry is written from its packed form, through the same writer
  // as any other entry, and the packed pieces go back as they are read.
  return written_reply(
      [&packed](JsonWriter& out) {
        core::FileEntry entry;
        std::size_t given_back = 0;
        out.begin_array();
        // Reading reuses one `entry`, so only one unpacked entry is alive at a time while the text
        // grows.
        while (packed.read_next(entry)) {
          write_json(out, entry);
          // `given_back` holds the released total at the last trim: with a 4 MiB step, a release
          // total of 4,200,000 bytes triggers a trim, and the next comes once the total reaches
          // 4,200,000 + 4,194,304.
          if (packed.released_bytes() - given_back >= kGiveBackStep) {
            give_back_free_memory();
            given_back = packed.released_bytes();
          }
        }
        out.end_array();
      },
      size);
}

}  // namespace vandrel::app
