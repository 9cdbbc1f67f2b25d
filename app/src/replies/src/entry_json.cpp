/*
 * Writes file records as JSON objects with a fixed key order: an entry, an extended attribute, an
 * extent, and a stat that nests an entry with its attribute and extent arrays. It also predicts an
 * entry's compact length. json_size_hint writes one empty entry once to get a fixed length, then
 * adds what each real value changes. A key added or reformatted in write_json(FileEntry) therefore
 * needs a matching change in that sum.
 */
#include "vandrel/app/replies/record_json.h"

#include <cstdint>

namespace vandrel::app {
namespace {

// A time's text, written from its numbers in place.
void write_time(JsonWriter& out, const core::IsoTime& time) {
  // An absent time is written as null. A present one is formatted into a stack buffer sized for
  // the longest time text, and write() returns the length used.
  if (!time) return out.null();
  char text[core::IsoTime::kMaxTextSize];
  out.string(std::string_view(text, time.write(text)));
}

}  // namespace

void write_json(JsonWriter& out, const core::FileEntry& entry) {
  out.begin_object();
  out.key("inode");
  out.number(entry.inode);
  out.key("privateId");
  out.number(entry.private_id);
  out.key("name");
  out.string(entry.name);
  out.key("path");
  out.string(entry.path);
  out.key("kind");
  out.string(core::file_kind_text(entry.kind));
  out.key("sizeBytes");
  out.number(entry.size_bytes);
  out.key("allocedBytes");
  out.number(entry.alloced_bytes);
  out.key("mode");
  // Narrower integer fields are widened to uint64 so the unsigned number overload is chosen.
  out.number(std::uint64_t{entry.mode});
  out.key("permissions");
  out.string(entry.permissions);
  out.key("uid");
  out.number(std::uint64_t{entry.uid});
  out.key("gid");
  out.number(std::uint64_t{entry.gid});
  out.key("createdIso");
  write_time(out, entry.created_iso);
  out.key("modifiedIso");
  write_time(out, entry.modified_iso);
  out.key("accessedIso");
  write_time(out, entry.accessed_iso);
  out.key("isCompressed");
  out.boolean(entry.is_compressed);
  out.key("compressionLabel");
  out.string_or_null(entry.compression_label);
  out.key("symlinkTarget");
  out.string_or_null(entry.symlink_target);
  out.key("xattrCount");
  out.number(entry.xattr_count);
  out.end_object();
}

std::size_t json_size_hint(const core::FileEntry& entry) {
  // The record with every text empty (the optional ones present, the times
  // absent), kind "other", every number 0 and false; then what each value
  // changes.
  static const std::size_t fixed = [] {
    core::FileEntry empty;
    empty.compression_label = empty.symlink_target = std::string();
    std::string text;
    JsonWriter out(text);
    write_json(out, empty);
    return text.size();
  }();
  // The number of digits beyond the one "0" already counted in the fixed length; for example,
  // inode 12345 adds 4.
  const auto digits = [](std::uint64_t value) {
    std::size_t count = 1;
    for (; value >= 10; value /= 10) ++count;
    return count - 1;
  };
  // A present text adds its length, since its quotes are already counted. An absent one is null (4
  // bytes) in place of "" (2 bytes), so it adds 2.
  const auto optional = [](const std::optional<std::string>& text) { return text ? text->size() : 2; };
  // The text in its quotes in place of "null".
  const auto time = [](const core::IsoTime& at) { return at ? at.text_size() + 2 - 4 : 0; };
  // The kind's length replaces that of "other", and true is one byte shorter than false. These
  // unsigned differences may wrap on their own but cancel in the total.
  return fixed + entry.name.size() + entry.path.size() + entry.permissions.size() +
         core::file_kind_text(entry.kind).size() - core::file_kind_text(core::FileKind::other).size() +
         time(entry.created_iso) + time(entry.modified_iso) + time(entry.accessed_iso) +
         optional(entry.compression_label) + optional(entry.symlink_target) + digits(entry.inode) +
         digits(entry.private_id) + digits(entry.size_bytes) + digits(entry.alloced_bytes) + digits(entry.mode) +
         digits(entry.uid) + digits(entry.gid) + digits(entry.xattr_count) - (entry.is_compressed ? 1 : 0);
}

// previewUtf8 may be null, while previewHex is always written as a string.
void write_json(JsonWriter& out, const core::XattrInfo& xattr) {
  out.begin_object();
  out.key("name");
  out.string(xattr.name);
  out.key("sizeBytes");
  out.number(xattr.size_bytes);
  out.key("inline");
  out.boolean(xattr.is_inline);
  out.key("previewUtf8");
  out.string_or_null(xattr.preview_utf8);
  out.key("previewHex");
  out.string(xattr.preview_hex);
  out.end_object();
}

void write_json(JsonWriter& out, const core::ExtentInfo& extent) {
  out.begin_object();
  out.key("logicalOffset");
  out.number(extent.logical_offset);
  out.key("lengthBytes");
  out.number(extent.length_bytes);
  out.key("physBlock");
  out.number(extent.phys_block);
  out.key("cryptoId");
  out.number(extent.crypto_id);
  out.end_object();
}

void write_json(JsonWriter& out, const core::FileStat& stat) {
  out.begin_object();
  out.key("entry");
  write_json(out, stat.entry);
  out.key("nlinkOrChildren");
  // Widened to int64, so the signed number overload is chosen.
  out.number(std::int64_t{stat.nlink_or_children});
  out.key("bsdFlags");
  out.number(std::uint64_t{stat.bsd_flags});
  out.key("internalFlags");
  out.number(stat.internal_flags);
  out.key("xattrs");
  // The vectors go through the array template, which writes each item with its own write_json.
  write_json(out, stat.xattrs);
  out.key("extents");
  write_json(out, stat.extents);
  out.end_object();
}

}  // namespace vandrel::app
