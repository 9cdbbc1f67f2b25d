#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/host/host_dir.h"

namespace vandrel::app::internal {

// What one change did to the staging folder, so that a change that fails
// part-way can be taken back: the folders it made, the files it put in place
// and the files those replaced, set aside under a name of their own until the
// change ends.
class StagingJournal {
 public:
  explicit StagingJournal(const host::HostDir& staging) : staging_(staging) {}
  StagingJournal(const StagingJournal&) = delete;
  StagingJournal& operator=(const StagingJournal&) = delete;

  // Makes the folder `rel` and each missing parent, noting those it made.
  [[nodiscard]] std::expected<void, std::string> make_dirs(std::string_view rel, mode_t mode);
  // Notes that a file is about to be put at `rel`; one already there is
  // moved aside (a rename, whatever its size).
  [[nodiscard]] std::expected<void, std::string> before_placing(const std::string& rel);

  // Takes everything back, last step first. Best effort: what cannot be
  // removed stays in the private staging folder.
  void undo();
  // The change stands: what was set aside goes.
  void keep();

 private:
  struct Placed {
    std::string rel;
    std::string set_aside;  // empty when nothing was there
  };
  const host::HostDir& staging_;
  std::vector<std::string> made_dirs_;
  std::vector<Placed> placed_;
};

}  // namespace vandrel::app::internal
