#pragma once
// A host folder held open by descriptor, with paths below it resolved by the
// kernel (openat2 with RESOLVE_BENEATH): no "..", absolute link or renamed
// parent can lead a lookup outside it. Links are followed only while every
// step stays beneath the folder. Only what the folder drive needs.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/host/unique_fd.h"

namespace vandrel::mount::detail {

struct AnchorError {
  int os_error = 0;     // EXDEV for a path that leads outside the folder
  std::string message;  // the system's text
};

template <typename T>
using AnchorResult = std::expected<T, AnchorError>;

struct AnchoredFile {
  host::UniqueFd fd;
  struct stat status {};
};

class HostAnchor {
 public:
  [[nodiscard]] static AnchorResult<HostAnchor> open(const std::filesystem::path& folder);

  // `rel` is relative to the folder ("" for the folder itself); every link
  // on the way is followed beneath it.
  [[nodiscard]] AnchorResult<struct stat> stat(std::string_view rel) const;
  // The names in a folder, "." and ".." left out, in the host's order.
  [[nodiscard]] AnchorResult<std::vector<std::string>> list(std::string_view rel) const;
  // A regular file open for reading (anything else is refused).
  [[nodiscard]] AnchorResult<AnchoredFile> open_read(std::string_view rel) const;

 private:
  explicit HostAnchor(host::UniqueFd fd) : fd_(std::move(fd)) {}
  [[nodiscard]] AnchorResult<host::UniqueFd> open_beneath(std::string_view rel, int flags) const;

  host::UniqueFd fd_;
};

}  // namespace vandrel::mount::detail
