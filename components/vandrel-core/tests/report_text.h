#pragma once

#include <fmt/format.h>

#include <string>

#include "vandrel/core/features/verify.h"
#include "vandrel/core/volume/entries.h"

namespace vandrel::core::test {

// A verification's items, one line each, for a failing test's message.
inline std::string report_text(const IntegrityReport& report) {
  std::string text;
  for (const IntegrityCheckItem& item : report.checks)
    text += fmt::format("{} {} ({} of {} blocks failed): {}\n", item.scope, item.status, item.blocks_failed,
                        item.blocks_checked, item.message);
  return text;
}

// An entry's fields on one line, for a failing test's message.
inline std::string entry_text(const FileEntry& entry) {
  return fmt::format(
      "{{inode {} private {} {:?} {:?} {} size {} alloc {} mode {:o} {} uid {} gid {} "
      "{}/{}/{} compressed {} {} link {} xattrs {}}}",
      entry.inode, entry.private_id, entry.name, entry.path, file_kind_text(entry.kind), entry.size_bytes,
      entry.alloced_bytes, entry.mode, entry.permissions, entry.uid, entry.gid, entry.created_iso.text().value_or("-"),
      entry.modified_iso.text().value_or("-"), entry.accessed_iso.text().value_or("-"), entry.is_compressed,
      entry.compression_label.value_or("-"), entry.symlink_target.value_or("-"), entry.xattr_count);
}

}  // namespace vandrel::core::test
