#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "vandrel/host/host_dir.h"
#include "vandrel/host/try.h"

namespace vandrel::app::internal {

// The parent of a stored key ("/" for the root's children).
[[nodiscard]] std::string key_parent(std::string_view key);

// Writes the file `rel` beneath `dir` through a new sibling
// "{name}.{random}.part" (O_EXCL, 0600, no link followed) that `fill` writes
// through its descriptor, then gives it `mode` and renames it over `rel`.
// Staged and applied files are not flushed: the staging folder does not
// outlive the process, and an apply is a plain copy the user can repeat.
// The sibling is removed on failure.
[[nodiscard]] std::expected<void, std::string> write_via_sibling(
    const host::HostDir& dir, std::string_view rel, const std::function<std::expected<void, std::string>(int fd)>& fill,
    mode_t mode, host::Replace replace);

// Writes all of `bytes` to `fd`.
[[nodiscard]] std::expected<void, std::string> write_all(int fd, host::Bytes bytes);

// Streams the regular file `from` (beneath `from_dir`, no links) into a new
// temporary beside `to` (beneath `to_dir`) and renames it over `to`, which
// may only be a regular file if it exists. The copy gets `mode`.
[[nodiscard]] std::expected<void, std::string> copy_host_file(const host::HostDir& from_dir, std::string_view from,
                                                              const host::HostDir& to_dir, std::string_view to,
                                                              mode_t mode);

// Streams everything readable from `from` into `to`, in pieces.
[[nodiscard]] std::expected<void, std::string> copy_fd(int from, int to);

}  // namespace vandrel::app::internal
