#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vandrel/host/host_dir.h"
#include "vandrel/host/try.h"
#include "vandrel/host/unique_fd.h"

namespace vandrel::app::internal {

// The parent of a stored key ("/" for the root's children).
[[nodiscard]] std::string key_parent(std::string_view key);

// A new name for a temporary in the folder `folder` (relative, "" for the
// anchor itself): ".vandrel-{16 hex digits}.part", a form no file of the
// user's is taken for, so a temporary a killed run left can be swept.
[[nodiscard]] std::expected<std::string, std::string> temporary_name(std::string_view folder);
// Whether `name` has the form `temporary_name` gives.
[[nodiscard]] bool is_temporary_name(std::string_view name);
// Removes the temporaries of `temporary_name`'s form directly in the folder
// `folder` beneath `dir` that no running write holds (each is locked while
// it is written). Best effort.
void sweep_temporaries(const host::HostDir& dir, std::string_view folder);

// Writes the file `rel` beneath `dir` through a new temporary in its folder
// (`temporary_name`; O_EXCL, 0600, no link followed, locked while written)
// that `fill` writes through its descriptor, then gives it `mode` and renames
// it over `rel`.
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

// Gives the regular file `from` (beneath `dir`, no links) the second name
// `to` there, replacing a regular file at `to`: the two share their bytes,
// which is safe since a staged copy is never written in place.
[[nodiscard]] std::expected<void, std::string> link_host_file(const host::HostDir& dir, std::string_view from,
                                                              std::string_view to);

// The writer `SafeOverlay::read_ahead` returns: the bytes read ahead into an
// unnamed file, which can be given a name instead of being copied.
struct ReadAheadFile {
  std::shared_ptr<host::UniqueFd> file;
  std::expected<void, std::string> operator()(int fd) const;
};
// Gives the unnamed file of `ahead` the name `rel` beneath `dir`, replacing a
// regular file there.
[[nodiscard]] std::expected<void, std::string> link_read_ahead(const host::HostDir& dir, const ReadAheadFile& ahead,
                                                               std::string_view rel);

// Streams everything readable from `from` into `to`, in pieces.
[[nodiscard]] std::expected<void, std::string> copy_fd(int from, int to);

}  // namespace vandrel::app::internal
