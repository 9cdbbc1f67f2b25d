/*
 * Keeps what the process shares: the slot of the open source, a disk-list cache fed by discoveries
 * that run one at a time, and the queue that orders source opens. A caller of OpenQueue takes a
 * ticket, waits for its turn and must finish the ticket even when its open never ran, or every
 * later ticket waits forever. A discovery holds the discovery lock throughout but takes the cache
 * lock only to store its result, so recent_disk_list never waits on a running discovery. Session
 * swaps hold the session lock only for the exchange itself.
 */
#include "vandrel/app/commands/app_state.h"

#include <thread>
#include <utility>

#include "system_names.h"
#include "worker_pool.h"

namespace vandrel::app {

std::uint64_t OpenQueue::take_ticket() {
  std::lock_guard lock(mutex_);
  return next_ticket_++;
}

void OpenQueue::wait_turn(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  turn_changed_.wait(lock, [&] { return now_serving_ == ticket; });
}

void OpenQueue::finish(std::uint64_t ticket) {
  {
    std::lock_guard lock(mutex_);
    // A ticket below now_serving_ has already been passed, so finishing it a second time changes
    // nothing.
    if (ticket < now_serving_) return;  // finished already
    // Tickets may finish out of order. With now_serving_ at 0, finishing 2 and then 1 only records
    // them; finishing 0 then erases 0, 1 and 2 in turn and leaves now_serving_ at 3.
    finished_early_.insert(ticket);
    while (finished_early_.erase(now_serving_) == 1) ++now_serving_;
  }
  // Each waiter waits for its own ticket, so all of them are woken to recheck.
  turn_changed_.notify_all();
}

AppState::AppState(DiscoverFn discover, NowFn now, os::ProgramRunner run, DesktopOpener opener)
    : discover_(std::move(discover)), now_(std::move(now)), run_(std::move(run)), opener_(std::move(opener)) {}

std::shared_ptr<AppState> AppState::create(DiscoverFn discover, NowFn now, os::ProgramRunner run,
                                           DesktopOpener opener) {
  if (!discover) discover = block::discover_macos;
  if (!now) now = [] { return UptimeClock::now(); };
  // The opener has no default here and is stored as given.
  if (!run) run = os::run_program;
  return std::shared_ptr<AppState>(
      new AppState(std::move(discover), std::move(now), std::move(run), std::move(opener)));
}

std::expected<ActiveSession, std::string> AppState::clone_session() const {
  std::shared_lock lock(session_mutex_);
  if (!session_) return std::unexpected(std::string(kNoSourceOpen));
  return *session_;
}

void AppState::install(ActiveSession session) {
  // The old session is moved into this local, so that if it held the last reference, the source is
  // torn down after the lock is released and never under session_mutex_.
  std::optional<ActiveSession> previous;
  {
    std::unique_lock lock(session_mutex_);
    previous = std::exchange(session_, std::move(session));
  }
}

void AppState::clear_session() {
  std::optional<ActiveSession> previous;
  {
    std::unique_lock lock(session_mutex_);
    previous = std::exchange(session_, std::nullopt);
  }
}

std::optional<block::DiskDiscoveryReport> AppState::cached_if_younger(std::chrono::seconds limit) const {
  std::shared_lock lock(cache_mutex_);
  if (!disk_cache_) return std::nullopt;
  const auto now = now_();
  // A stored instant after now counts as age zero.
  const auto age = disk_cache_->taken > now ? UptimeClock::duration::zero() : now - disk_cache_->taken;
  // An age equal to the limit already counts as stale: a list taken exactly 5 s ago is discovered
  // anew.
  if (age >= limit) return std::nullopt;
  return disk_cache_->report;
}

block::DiskDiscoveryReport AppState::discover_and_store() {
  block::DiskDiscoveryReport report = discover_();
  // The discovery's report names the system it was written for; the reply
  // names the one it runs on.
  report.os = system_os_name();
  // The time is read after the discovery returns, so the list's age counts from when it was
  // complete.
  const auto taken = now_();
  std::unique_lock lock(cache_mutex_);
  disk_cache_ = CachedDiskList{.taken = taken, .report = report};
  return report;
}

block::DiskDiscoveryReport AppState::discover_disks(bool force) {
  // The discovery lock is held across the cache check. A caller that queued behind a running
  // discovery then finds that discovery's fresh result instead of starting another.
  std::lock_guard discovery(discovery_lock_);
  if (!force)
    if (auto cached = cached_if_younger(kDiskListFresh)) return std::move(*cached);
  return discover_and_store();
}

std::optional<block::DiskDiscoveryReport> AppState::recent_disk_list() const {
  return cached_if_younger(kDiskListRecentForOpen);
}

bool AppState::prewarm_disks() {
  try {
    // The thread holds its own shared_ptr, so the state lives until the detached discovery ends.
    // shared_from_this needs an owning shared_ptr, which create always makes.
    std::thread([self = shared_from_this()] {
      name_this_thread("vandrel-prewarm");
      std::lock_guard discovery(self->discovery_lock_);
      self->discover_and_store();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace vandrel::app
