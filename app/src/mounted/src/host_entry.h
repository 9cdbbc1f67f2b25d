#pragma once

#include <string>
#include <vector>

#include "vandrel/core/volume/entries.h"
#include "vandrel/host/host_dir.h"

namespace vandrel::app::internal {

// The row of one host entry, from its own metadata (a symbolic link is
// described, never followed): the entry `raw_name` of the folder `dir_fd`,
// or with an empty `raw_name` the entry `dir_fd` itself (an O_PATH
// descriptor). Fields the host does not keep get fixed values: no
// compression, no attribute count, the inode number as private id.
[[nodiscard]] host::HostResult<core::FileEntry> build_host_entry(int dir_fd, const std::string& raw_name,
                                                                 std::string name, std::string apfs_path);

// Up to 32 extended attributes of the entry behind the O_PATH descriptor,
// in the host's order, the entry itself when it is a symbolic link. Never
// fails: what cannot be read is left out.
[[nodiscard]] std::vector<core::XattrInfo> read_host_xattrs(int entry_fd);

}  // namespace vandrel::app::internal
