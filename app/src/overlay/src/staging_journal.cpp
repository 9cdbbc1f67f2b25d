/*
 * Records each step of one change to the staging folder so the change can be rolled back.
 * make_dirs and before_placing append to made_dirs_ and placed_. The change then ends with undo or
 * keep, and both clear the records. before_placing must run before a file is put at its name,
 * because a regular file already there is renamed aside and only undo brings it back.
 */
#include "staging_journal.h"

#include <sys/stat.h>

#include <cerrno>

#include "overlay_internal.h"

namespace vandrel::app::internal {

// Walks the prefixes of rel at each slash: "a/b/c" tries "a", then "a/b", then "a/b/c". A folder
// already there is skipped, a missing one is made and noted, and a stat error other than ENOENT
// stops the walk.
std::expected<void, std::string> StagingJournal::make_dirs(std::string_view rel, mode_t mode) {
  std::size_t end = 0;
  while (end != std::string_view::npos) {
    end = rel.find('/', end + 1);
    const std::string part(rel.substr(0, end));
    // An empty rel yields one empty part, so nothing is made.
    if (part.empty()) continue;
    auto status = staging_.stat(part);
    if (status && S_ISDIR(status->st_mode)) continue;
    if (!status && status.error().os_error != ENOENT) return std::unexpected(status.error().message);
    if (auto made = staging_.make_dir(part, mode); !made) return std::unexpected(made.error().message);
    made_dirs_.push_back(part);
  }
  return {};
}

std::expected<void, std::string> StagingJournal::before_placing(const std::string& rel) {
  auto status = staging_.stat(rel);
  if (!status) {
    if (status.error().os_error != ENOENT) return std::unexpected(status.error().message);
    placed_.push_back({rel, {}});
    return {};
  }
  // Only a regular file is ever replaced; anything else makes the placing
  // itself fail, and then there is nothing to put back.
  if (!S_ISREG(status->st_mode)) {
    placed_.push_back({rel, {}});
    return {};
  }
  // The old file goes aside by rename, so no bytes are copied, and Replace::kNo keeps the move
  // from overwriting anything else.
  const std::string aside = VANDREL_TRY(temporary_name(""));
  if (auto moved = staging_.rename(rel, aside, host::Replace::kNo); !moved)
    return std::unexpected(moved.error().message);
  placed_.push_back({rel, aside});
  return {};
}

void StagingJournal::undo() {
  // Undoing in reverse order means a later placing over the same rel is taken back before an
  // earlier one restores its set-aside file.
  for (auto placed = placed_.rbegin(); placed != placed_.rend(); ++placed) {
    if (auto removed = staging_.remove_file(placed->rel); !removed) {
      // Nothing was put there after all, or it stays for the folder to take.
    }
    if (!placed->set_aside.empty())
      if (auto back = staging_.rename(placed->set_aside, placed->rel, host::Replace::kRegularFile); !back) {
      }
  }
  // Folders are removed in reverse so that children go before their parents.
  for (auto dir = made_dirs_.rbegin(); dir != made_dirs_.rend(); ++dir)
    if (auto removed = staging_.remove_dir(*dir); !removed) {
    }
  placed_.clear();
  made_dirs_.clear();
}

void StagingJournal::keep() {
  // Only set-aside files are deleted; placed files and made folders stay as they are.
  for (const Placed& placed : placed_)
    if (!placed.set_aside.empty())
      if (auto removed = staging_.remove_file(placed.set_aside); !removed) {
      }
  placed_.clear();
  made_dirs_.clear();
}

}  // namespace vandrel::app::internal
