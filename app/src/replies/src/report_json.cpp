/*
 * Writes the space, snapshot, integrity and export reports as JSON objects. Each is a fixed run of
 * key and value calls between begin_object and end_object, so keys come out in exactly this order.
 * List fields go to the write_json overload for sequences, which writes an array of the records
 * written here. Optional texts use string_or_null, which writes null when the value is absent.
 */
#include "vandrel/app/replies/record_json.h"

namespace vandrel::app {

void write_json(JsonWriter& out, const core::SnapshotInfo& snapshot) {
  out.begin_object();
  out.key("name");
  out.string(snapshot.name);
  out.key("xid");
  out.number(snapshot.xid);
  out.key("extentrefTreeOid");
  out.number(snapshot.extentref_tree_oid);
  out.key("sblockOid");
  out.number(snapshot.sblock_oid);
  out.key("createTimeIso");
  out.string_or_null(snapshot.create_time_iso);
  out.key("changeTimeIso");
  out.string_or_null(snapshot.change_time_iso);
  out.key("dataless");
  out.boolean(snapshot.dataless);
  out.end_object();
}

void write_json(JsonWriter& out, const core::SpaceEntry& entry) {
  out.begin_object();
  out.key("path");
  out.string(entry.path);
  out.key("name");
  out.string(entry.name);
  out.key("sizeBytes");
  out.number(entry.size_bytes);
  out.key("fileCount");
  out.number(entry.file_count);
  out.key("percent");
  // percent goes through number(double): 100.0 prints as "100.0" and NaN as null.
  out.number(entry.percent);
  out.end_object();
}

void write_json(JsonWriter& out, const core::ExtensionStat& stat) {
  out.begin_object();
  out.key("extension");
  out.string(stat.extension);
  out.key("count");
  out.number(stat.count);
  out.key("totalBytes");
  out.number(stat.total_bytes);
  out.key("percent");
  out.number(stat.percent);
  out.end_object();
}

// The three lists reuse the entry and extension writers above, nested inside this object.
void write_json(JsonWriter& out, const core::SpaceAnalysisReport& report) {
  out.begin_object();
  out.key("rootPath");
  out.string(report.root_path);
  out.key("totalBytes");
  out.number(report.total_bytes);
  out.key("totalFiles");
  out.number(report.total_files);
  out.key("totalDirs");
  out.number(report.total_dirs);
  out.key("topFolders");
  write_json(out, report.top_folders);
  out.key("topFiles");
  write_json(out, report.top_files);
  out.key("byExtension");
  write_json(out, report.by_extension);
  out.end_object();
}

void write_json(JsonWriter& out, const core::IntegrityCheckItem& item) {
  out.begin_object();
  out.key("scope");
  out.string(item.scope);
  out.key("status");
  out.string(item.status);
  out.key("blocksChecked");
  out.number(item.blocks_checked);
  out.key("blocksFailed");
  out.number(item.blocks_failed);
  out.key("message");
  // The message is escaped like any string, so a tab comes out as \t.
  out.string(item.message);
  out.end_object();
}

void write_json(JsonWriter& out, const core::IntegrityReport& report) {
  out.begin_object();
  out.key("healthy");
  out.boolean(report.healthy);
  out.key("containerUuid");
  out.string(report.container_uuid);
  out.key("latestXid");
  // latest_xid is written exactly as an unsigned integer, up to 18446744073709551615.
  out.number(report.latest_xid);
  out.key("totalBlocksChecked");
  out.number(report.total_blocks_checked);
  out.key("totalBlocksFailed");
  out.number(report.total_blocks_failed);
  out.key("checks");
  write_json(out, report.checks);
  out.end_object();
}

void write_json(JsonWriter& out, const core::ExportReport& report) {
  out.begin_object();
  out.key("filesExported");
  out.number(report.files_exported);
  out.key("dirsCreated");
  out.number(report.dirs_created);
  out.key("symlinksExported");
  out.number(report.symlinks_exported);
  out.key("bytesWritten");
  out.number(report.bytes_written);
  out.key("sha256");
  out.string_or_null(report.sha256);
  out.key("destination");
  out.string(report.destination);
  out.key("warnings");
  // warnings is a list of strings, written as an array of strings.
  write_json(out, report.warnings);
  out.end_object();
}

}  // namespace vandrel::app
