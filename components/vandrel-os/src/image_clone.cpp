// A source's logical content streamed into a raw image file through an
// exclusive temporary, with an optional digest computed on the way.
#include "vandrel/os/image_clone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "vandrel/block/open_source.h"
#include "vandrel/host/host_dir.h"
#include "vandrel/host/os_error.h"
#include "vandrel/host/unique_fd.h"
#include "vandrel/host/utf8.h"
#include "vandrel/host/sha256.h"
#include "vandrel/os/os_tools.h"

namespace vandrel::os {
namespace {

constexpr std::size_t kCloneStep = 1 << 20;
// Deeper than any real folder tree; a walk up that goes on longer is refused.
constexpr int kMaxFolderDepth = 4096;

std::string path_text(const std::filesystem::path& path) { return host::to_valid_utf8(path.native()); }

bool same_node(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the folder open as `folder_fd` is `ancestor` or lies somewhere
// below it, found by walking ".." up to the root by descriptor, so no link
// or renamed path can hide the relation. A step that fails is an error.
std::expected<bool, std::string> folder_within(int folder_fd, const struct stat& ancestor) {
  host::UniqueFd current(::openat(folder_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return std::unexpected(host::os_error_text(errno));
  for (int depth = 0; depth < kMaxFolderDepth; ++depth) {
    struct stat here{};
    if (::fstat(current.get(), &here) != 0) return std::unexpected(host::os_error_text(errno));
    if (same_node(here, ancestor)) return true;
    host::UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return std::unexpected(host::os_error_text(errno));
    struct stat up{};
    if (::fstat(parent.get(), &up) != 0) return std::unexpected(host::os_error_text(errno));
    if (same_node(up, here)) return false;  // the root is its own parent
    current = std::move(parent);
  }
  return std::unexpected(host::os_error_text(ELOOP));
}

std::string self_clone_text(const std::filesystem::path& source) {
  return fmt::format("Refusing to clone {} onto itself.", path_text(source));
}

// Refuses a destination folder inside a bundle that is the source, before
// anything is created there: the nearest folder of `parent` that exists
// decides, as whatever is still missing would be made below it.
std::expected<void, std::string> check_outside_bundle(const std::filesystem::path& source, const struct stat& origin,
                                                      const std::filesystem::path& parent) {
  if (!S_ISDIR(origin.st_mode)) return {};
  for (std::filesystem::path candidate = parent;; candidate = candidate.parent_path()) {
    auto folder = host::HostDir::open(candidate.empty() ? "." : candidate);
    if (folder) {
      const auto inside = folder_within(folder->fd(), origin);
      if (!inside) return std::unexpected(inside.error());
      if (*inside) return std::unexpected(self_clone_text(source));
      return {};
    }
    if (folder.error().os_error != ENOENT) return std::unexpected(folder.error().message);
    if (candidate.empty() || candidate == candidate.parent_path()) return std::unexpected(folder.error().message);
  }
}

// Refuses a destination entry that is the source: the same file, or another
// node of the same device.
std::expected<void, std::string> check_not_source_entry(const std::filesystem::path& source, const struct stat& origin,
                                                        const host::HostDir& folder, const std::string& name) {
  const auto existing = folder.stat(name, host::Links::kRefuse);
  if (!existing) {
    if (existing.error().os_error == ENOENT) return {};
    return std::unexpected(existing.error().message);
  }
  if (same_node(*existing, origin) ||
      (S_ISBLK(existing->st_mode) && S_ISBLK(origin.st_mode) && existing->st_rdev == origin.st_rdev))
    return std::unexpected(self_clone_text(source));
  return {};
}

}  // namespace

std::expected<ImageCloneReport, std::string> clone_raw_image(const std::filesystem::path& source,
                                                             const std::filesystem::path& destination,
                                                             bool with_digest) {
  if (auto absolute = require_absolute(destination, "The clone's destination"); !absolute)
    return std::unexpected(std::move(absolute).error());
  const auto reader = block::open_source(source);
  if (!reader) return std::unexpected(reader.error().message());
  const std::uint64_t size = (*reader)->size();

  const std::string name = destination.filename().native();
  if (name.empty() || name == "." || name == "..") return std::unexpected(host::os_error_text(EISDIR));
  const std::filesystem::path parent = destination.has_parent_path() ? destination.parent_path() : ".";
  struct stat origin{};
  if (::stat(source.c_str(), &origin) != 0) return std::unexpected(host::os_error_text(errno));
  if (auto outside = check_outside_bundle(source, origin, parent); !outside) return std::unexpected(outside.error());
  auto folder = host::HostDir::create(parent);
  if (!folder) return std::unexpected(folder.error().message);
  if (auto other = check_not_source_entry(source, origin, *folder, name); !other) return std::unexpected(other.error());

  std::optional<host::Sha256Stream> digest;
  if (with_digest) {
    auto started = host::Sha256Stream::start();
    if (!started) return std::unexpected(started.error());
    digest.emplace(std::move(*started));
  }
  auto file = folder->create_atomic(name);
  if (!file) return std::unexpected(file.error().message);

  // Dropping `file` on any early return removes the temporary.
  host::Buffer buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCloneStep)));
  for (std::uint64_t offset = 0; offset < size;) {
    const auto piece =
        std::span(buffer).first(static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kCloneStep)));
    if (auto read = (*reader)->read_exact_at(offset, piece); !read) return std::unexpected(read.error().message());
    if (auto written = file->write(piece); !written) return std::unexpected(written.error().message);
    if (digest) digest->update(piece);
    offset += piece.size();
  }
  if (auto committed = file->commit(host::apply_umask(0666), host::Replace::kRegularFile); !committed)
    return std::unexpected(committed.error().message);

  return ImageCloneReport{.source_path = path_text(source),
                          .destination_path = path_text(destination),
                          .bytes_copied = size,
                          .sha256 = digest ? std::optional(digest->finish()) : std::nullopt};
}

}  // namespace vandrel::os
