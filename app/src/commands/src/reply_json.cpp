#include "reply_json.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vandrel::app {
namespace {

// A listing this long leaves what its making freed (the sort's keys, the
// overlay's index of paths) in the worker's heap, where its reply's text,
// mapped on its own for its size, cannot reuse it.
constexpr std::size_t kWideListing = 10'000;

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

BodyResult entry_list_reply(const std::vector<core::FileEntry>& entries) {
  std::size_t size = entries.size() + 2;
  for (const core::FileEntry& entry : entries) size += json_size_hint(entry);
  // That memory goes back to the system before the text is written, so that
  // a wide listing's peak is its entries and its text alone.
  if (entries.size() >= kWideListing) give_back_free_memory();
  return written_reply([&entries](JsonWriter& out) { write_json(out, entries); }, size);
}

}  // namespace vandrel::app
