#pragma once

#include <string>
#include <string_view>

#include "vandrel/host/host_dir.h"

namespace vandrel::host::internal {

// A relative path split at its last "/": the folder part ("" for the anchor)
// and the final name, which is never empty, "." or "..".
struct ParentAndName {
  std::string parent;
  std::string name;
};

// Refuses NUL bytes and absolute paths.
[[nodiscard]] HostResult<void> check_relative(std::string_view rel);
[[nodiscard]] HostResult<ParentAndName> split_name(std::string_view rel);

// openat2 of `rel` beneath `dir_fd`, O_CLOEXEC added.
[[nodiscard]] HostResult<UniqueFd> resolve(int dir_fd, std::string_view rel, int flags, mode_t mode, Links links);
// The folder holding the final name of `rel`, as O_PATH, and that name.
[[nodiscard]] HostResult<UniqueFd> open_parent(int dir_fd, std::string_view rel, Links links, ParentAndName& out);

// fsync of the folder behind an O_PATH descriptor (reopened for reading, as an
// O_PATH descriptor cannot be flushed).
[[nodiscard]] HostResult<void> sync_dir_fd(int dir_fd);

// `prefix`, 16 random hexadecimal digits, `suffix`.
[[nodiscard]] HostResult<std::string> random_name(std::string_view prefix, std::string_view suffix);

// What an AtomicFile's temporary is called when no suffix is asked for:
// this prefix, 16 random lower-case hexadecimal digits and this suffix.
inline constexpr std::string_view kTemporaryPrefix = ".vandrel-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

[[nodiscard]] HostError refusal(int error_number, std::string message);

// renameat2 of one name to another, with `replace` deciding what may stand at
// the target.
[[nodiscard]] HostResult<void> rename_at(int from_dir, const std::string& from_name, int to_dir,
                                         const std::string& to_name, Replace replace);

// Random names are retried while taken; this many collisions in a row means
// something other than chance is at work.
inline constexpr int kNameAttempts = 32;

}  // namespace vandrel::host::internal
