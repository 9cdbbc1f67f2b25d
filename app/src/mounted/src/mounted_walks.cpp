#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <array>
#include <limits>
#include <set>
#include <utility>

#include "host_entry.h"
#include "path_shield.h"
#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/core/features/name_match.h"
#include "vandrel/core/features/space_report.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"

namespace vandrel::app {
namespace {

constexpr std::size_t kDefaultMountedSearchLimit = 400;
constexpr std::size_t kMaxMountedSearchLimit = 2000;
// Entries down to 25 levels below the start are examined: the start folder's
// own entries lie at depth 0, so folders at depth 24 are met but not read.
constexpr std::uint32_t kMaxWalkDepth = 24;

// Folders of the system itself that a walk of a volume mounted at "/" must
// never enter: kernel views, and other volumes' mount points.
bool should_skip_virtual_dir(std::string_view host_path) {
  static constexpr std::array<std::string_view, 5> kSkipped = {"/dev", "/sys", "/proc", "/Volumes", "/System/Volumes"};
  return std::find(kSkipped.begin(), kSkipped.end(), host_path) != kSkipped.end();
}

// Each folder is walked once per call, whatever leads to it twice (a bind
// mount of a folder inside itself, say).
class VisitedFolders {
 public:
  // True when the folder had not been met before.
  bool mark(const struct stat& status) { return seen_.emplace(status.st_dev, status.st_ino).second; }

 private:
  std::set<std::pair<dev_t, ino_t>> seen_;
};

// The walk's budget: the depth cap and the visited set bound it; unreadable
// folders are passed over and mounts inside the volume are walked too.
host::WalkLimits walk_limits() {
  return host::WalkLimits{.max_depth = kMaxWalkDepth,
                          .max_entries = std::numeric_limits<std::uint64_t>::max(),
                          .skip_unreadable = true,
                          .cross_file_systems = true};
}

// Where a walk starts: the shielded folder, opened, and what naming its
// entries needs.
struct WalkStart {
  host::HostDir folder;
  std::string host_text;  // the start's host path as text, for the skip rule
  std::string apfs_path;
  VisitedFolders visited;

  [[nodiscard]] std::string host_path_of(const std::string& relative) const {
    return host_text.ends_with('/') ? host_text + relative : host_text + "/" + relative;
  }
  // Invalid UTF-8 never spans a "/", so repairing the whole relative path
  // repairs each name in it.
  [[nodiscard]] std::string apfs_path_of(const std::string& relative) const {
    return core::join_apfs_path(apfs_path, host::to_valid_utf8(relative));
  }
};

std::expected<internal::ShieldedPath, std::string> shield_start(const std::vector<MountedVolumeEntry>& volumes,
                                                                std::uint64_t index, std::string_view start) {
  if (index >= volumes.size()) return std::unexpected(fmt::format("Volume index {} not found", index));
  return internal::shield_path(volumes[index], start, internal::FinalLink::kFollow);
}

// The start folder opened, or the host's error (the shield's refusal for a
// path that turned out to lead outside).
std::expected<WalkStart, std::string> open_start(internal::ShieldedPath& shielded) {
  auto folder = internal::open_folder(shielded);
  if (!folder) {
    if (auto refusal = internal::shield_refusal_of(folder.error())) return std::unexpected(*refusal);
    return std::unexpected(folder.error().message);
  }
  WalkStart start{.folder = std::move(*folder),
                  .host_text = host::to_valid_utf8(shielded.resolved.host_path.native()),
                  .apfs_path = shielded.resolved.apfs_path,
                  .visited = {}};
  struct stat status{};
  if (::fstat(start.folder.fd(), &status) == 0) start.visited.mark(status);
  return start;
}

}  // namespace

std::expected<std::vector<core::FileEntry>, std::string> MountedApfsSession::search(
    std::uint64_t index, std::string_view start_path, const core::SearchQuery& query) const {
  auto shielded = VANDREL_TRY(shield_start(volumes_, index, start_path));
  auto matcher = VANDREL_TRY(core::NameMatcher::create(query));
  const std::size_t limit =
      core::effective_search_limit(query.limit, kDefaultMountedSearchLimit, kMaxMountedSearchLimit);

  std::vector<core::FileEntry> results;
  auto start = open_start(shielded);
  if (!start) {
    // A start that is not a readable folder is simply not searched; a
    // refusal of the shield is still an error.
    if (start.error() == internal::kLinkLeadsOutside) return std::unexpected(std::move(start).error());
    return results;
  }
  const auto visit = [&](const host::WalkEntry& entry) -> host::HostResult<host::WalkStep> {
    if (should_skip_virtual_dir(start->host_path_of(entry.path))) return host::WalkStep::kSkip;
    std::string name = host::to_valid_utf8(entry.name);
    if (matcher.matches(name)) {
      const auto opened = start->folder.open_file(entry.path, O_PATH | O_NOFOLLOW, 0, host::Links::kRefuse);
      if (opened) {
        auto found = internal::build_host_entry(opened->get(), "", std::move(name), start->apfs_path_of(entry.path));
        if (found) results.push_back(std::move(*found));
        if (results.size() >= limit) return host::WalkStep::kStop;
      }
    }
    if (S_ISDIR(entry.status.st_mode) && !start->visited.mark(entry.status)) return host::WalkStep::kSkip;
    return host::WalkStep::kContinue;
  };
  // Nothing below the start fails the search: what cannot be read is passed
  // over, and a start that cannot be read gives what was found, nothing.
  const auto walked = start->folder.walk("", walk_limits(), visit);
  if (!walked) return results;
  return results;
}

std::expected<core::SpaceAnalysisReport, std::string> MountedApfsSession::analyze_space(
    std::uint64_t index, std::string_view start_path) const {
  auto shielded = VANDREL_TRY(shield_start(volumes_, index, start_path));
  auto start = VANDREL_TRY(open_start(shielded));

  core::SpaceReportBuilder builder;
  // The walk is pre-order: the entries below a top-level folder come right
  // after it, so its totals are complete when the next top-level entry comes.
  struct TopFolder {
    std::string path;
    std::string name;
    core::SpaceTotals below;
  };
  std::optional<TopFolder> current;
  const auto close_current = [&] {
    if (current) builder.add_top_folder(std::move(current->path), std::move(current->name), current->below);
    current.reset();
  };
  const auto visit = [&](const host::WalkEntry& entry) -> host::HostResult<host::WalkStep> {
    if (should_skip_virtual_dir(start.host_path_of(entry.path))) return host::WalkStep::kSkip;
    const bool top_level = entry.depth == 0;
    if (top_level) close_current();
    if (S_ISDIR(entry.status.st_mode)) {
      if (!start.visited.mark(entry.status)) return host::WalkStep::kSkip;
      builder.count_folder();
      if (top_level) current = TopFolder{start.apfs_path_of(entry.path), host::to_valid_utf8(entry.name), {}};
    } else if (S_ISREG(entry.status.st_mode)) {
      const auto size = static_cast<std::uint64_t>(entry.status.st_size);
      const std::string name = host::to_valid_utf8(entry.name);
      if (top_level || !current) {
        builder.add_top_file(name, start.apfs_path_of(entry.path), size);
      } else {
        builder.add_file_below(name, start.apfs_path_of(entry.path), size, current->below);
      }
    }
    return host::WalkStep::kContinue;
  };
  const auto walked = start.folder.walk("", walk_limits(), visit);
  if (!walked) return std::unexpected(walked.error().message);
  close_current();
  return std::move(builder).finish(start.apfs_path);
}

}  // namespace vandrel::app
