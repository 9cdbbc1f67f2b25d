#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/app/overlay/safe_overlay.h"
#include "vandrel/block/discovery.h"
#include "vandrel/core/volume/session.h"
#include "vandrel/os/os_tools.h"
#include "vandrel/drive/webdav_server.h"

namespace vandrel::app {

class SourceSession;

// The one open source: a raw one (read by the engine, its writes staged in its
// safe overlay) or a mounted one, both behind the one interface every command
// uses (source_session.h). A copy shares the source, never copies it, so a
// command body that holds a copy keeps its source alive after the slot has
// been replaced or emptied.
using ActiveSession = std::shared_ptr<const SourceSession>;

// The monotonic clock that ages the cached disk list. It stops while the
// machine sleeps, so a list taken just before a sleep can still be fresh.
using UptimeClock = std::chrono::steady_clock;

struct CachedDiskList {
  UptimeClock::time_point taken;
  block::DiskDiscoveryReport report;
};

// Hands out turns to source opens in the order their calls arrived, so that of
// two opens the newer one always installs its session last.
class OpenQueue {
 public:
  [[nodiscard]] std::uint64_t take_ticket();
  // Blocks until every earlier ticket has finished.
  void wait_turn(std::uint64_t ticket);
  // Marks a ticket done, whether or not its open ran.
  void finish(std::uint64_t ticket);

 private:
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
  std::set<std::uint64_t> finished_early_;
};

// What the whole process shares: the slot of the open source, the disk-list
// cache with the lock that keeps discoveries from overlapping, the order of
// opens and the registry of running drives. Created once; its members are never replaced, only what they guard.
class AppState : public std::enable_shared_from_this<AppState> {
 public:
  using DiscoverFn = std::function<block::DiskDiscoveryReport()>;
  using NowFn = std::function<UptimeClock::time_point()>;

  // Discovery, clock, the runner of outside programs and the desktop's
  // openers are parameters so tests can count discoveries, move time and
  // record what would run; the application passes none.
  [[nodiscard]] static std::shared_ptr<AppState> create(DiscoverFn discover = {}, NowFn now = {},
                                                        os::ProgramRunner run = {}, DesktopOpener opener = {});

  // The copy of the open source, or "No APFS disk or image is currently open.".
  [[nodiscard]] std::expected<ActiveSession, std::string> clone_session() const;
  // Replaces the slot's content; the previous source is released after the
  // lock is dropped when nothing else holds it.
  void install(ActiveSession session);
  // Empties the slot.
  void clear_session();

  // A discovery under the discovery lock that fills the cache; answers the
  // cached list instead when `force` is false and the list is under 5 s old.
  [[nodiscard]] block::DiskDiscoveryReport discover_disks(bool force);
  // A copy of the cached list when it is under 15 s old; never discovers.
  [[nodiscard]] std::optional<block::DiskDiscoveryReport> recent_disk_list() const;
  // A discovery of its own, outside the discovery lock and the cache: what
  // an eject checks its target against.
  [[nodiscard]] block::DiskDiscoveryReport discover_uncached() const { return discover_(); }
  // Runs the programs of the system helpers (mounting a drive, ejecting).
  [[nodiscard]] const os::ProgramRunner& program_runner() const { return run_; }
  // The programs that open a mounted file or show it in the file manager.
  [[nodiscard]] const DesktopOpener& desktop_opener() const { return opener_; }
  // Starts the one background discovery of start-up; false when its thread
  // could not be started (the first disk-list call then discovers).
  bool prewarm_disks();

  [[nodiscard]] OpenQueue& open_queue() { return open_queue_; }
  // The running drives; they outlive the source they were started on.
  [[nodiscard]] const std::shared_ptr<drive::MountManager>& mounts() const { return mounts_; }

 private:
  AppState(DiscoverFn discover, NowFn now, os::ProgramRunner run, DesktopOpener opener);

  [[nodiscard]] std::optional<block::DiskDiscoveryReport> cached_if_younger(std::chrono::seconds limit) const;
  // Runs a discovery and stores it; the caller holds the discovery lock.
  block::DiskDiscoveryReport discover_and_store();

  DiscoverFn discover_;
  NowFn now_;
  os::ProgramRunner run_;
  DesktopOpener opener_;

  mutable std::shared_mutex session_mutex_;
  std::optional<ActiveSession> session_;

  mutable std::shared_mutex cache_mutex_;
  std::optional<CachedDiskList> disk_cache_;
  std::mutex discovery_lock_;

  OpenQueue open_queue_;
  std::shared_ptr<drive::MountManager> mounts_ = std::make_shared<drive::MountManager>();
};

inline constexpr std::string_view kNoSourceOpen = "No APFS disk or image is currently open.";

// The disk list's freshness windows, for the disk-list command and for opens.
inline constexpr std::chrono::seconds kDiskListFresh{5};
inline constexpr std::chrono::seconds kDiskListRecentForOpen{15};

}  // namespace vandrel::app
