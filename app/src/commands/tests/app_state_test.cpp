/*
 * Tests AppState's disk-discovery cache, its session slot and OpenQueue. FakeWorld builds states
 * whose discoveries name their disk by call count, on a clock moved by hand, so a disk name shows
 * whether a call was answered from the cache or by a new discovery. Prewarm waiting and queue
 * turns are checked with real threads and promises.
 */
#include "vandrel/app/commands/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace vandrel::app {
namespace {

using namespace std::chrono_literals;

// Discoveries that count themselves and name themselves by their number, on a
// clock the test moves by hand.
struct FakeWorld {
  std::atomic<int> discoveries{0};
  // Starts at the real uptime so the injected clock begins near the present; advance adds ticks to
  // it.
  std::atomic<UptimeClock::rep> now_ticks{UptimeClock::now().time_since_epoch().count()};

  std::shared_ptr<AppState> state() {
    return AppState::create(
        [this] {
          block::DiskDiscoveryReport report;
          block::PhysicalDiskInfo disk;
          // The first discovery names its disk "disk1", the second "disk2", and so on.
          disk.identifier = "disk" + std::to_string(++discoveries);
          report.disks.push_back(disk);
          return report;
        },
        [this] { return UptimeClock::time_point(UptimeClock::duration(now_ticks.load())); });
  }
  void advance(UptimeClock::duration by) { now_ticks += by.count(); }
  static std::string first_disk(const block::DiskDiscoveryReport& report) {
    return report.disks.empty() ? "" : report.disks[0].identifier;
  }
};

TEST(DiskCache, AnswersFromTheCacheOnlyWhileFresh) {
  struct Step {
    const char* name;
    UptimeClock::duration advance;
    bool force;
    const char* answered;  // which discovery the call answers
  };
  // Advances add up: the third step lands at 5.0 s and finds the cache stale, the fourth stores
  // disk3 at 5.1 s, and the last moves the clock to -4.9 s, before that stored instant.
  const Step steps[] = {
      {"first call discovers", 0s, false, "disk1"},
      {"at 4.9 s the cache answers", 4900ms, false, "disk1"},
      {"at 5.0 s a new discovery", 100ms, false, "disk2"},
      {"forced 0.1 s later still discovers", 100ms, true, "disk3"},
      {"a stored instant after now counts as fresh", -10s, false, "disk3"},
  };
  FakeWorld world;
  const auto state = world.state();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    world.advance(step.advance);
    EXPECT_EQ(FakeWorld::first_disk(state->discover_disks(step.force)), step.answered);
  }
}

TEST(DiskCache, OpensTakeACopyUnder15SecondsOldAndNeverDiscover) {
  FakeWorld world;
  const auto state = world.state();
  EXPECT_FALSE(state->recent_disk_list());
  EXPECT_EQ(FakeWorld::first_disk(state->discover_disks(false)), "disk1");
  // recent_disk_list never discovers; at 14.9 s it still returns the first report, and at 15.0 s
  // none, with the discovery count left at 1.
  world.advance(14900ms);
  const auto recent = state->recent_disk_list();
  ASSERT_TRUE(recent);
  EXPECT_EQ(FakeWorld::first_disk(*recent), "disk1");
  world.advance(100ms);
  EXPECT_FALSE(state->recent_disk_list());
  EXPECT_EQ(world.discoveries, 1);
}

TEST(DiskCache, CallsDuringThePrewarmWaitForIt) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> discoveries{0};
  const auto state = AppState::create([&] {
    // Only the first discovery blocks, so the test decides when the prewarm's discovery ends.
    if (++discoveries == 1) {
      started.set_value();
      released.wait();
    }
    block::DiskDiscoveryReport report;
    report.elevated_hint = "discovery " + std::to_string(discoveries.load());
    return report;
  });
  ASSERT_TRUE(state->prewarm_disks());
  started.get_future().wait();  // the prewarm holds the discovery lock now
  std::vector<std::future<block::DiskDiscoveryReport>> calls;
  // Eight callers start while the prewarm's discovery is held; each must get that same report, and
  // no second discovery may run.
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return state->discover_disks(false); }));
  release.set_value();
  for (auto& call : calls) EXPECT_EQ(call.get().elevated_hint, "discovery 1");
  EXPECT_EQ(discoveries, 1);
}

TEST(SessionSlot, CopiesKeepTheirSourceAfterClose) {
  const auto state = AppState::create([] { return block::DiskDiscoveryReport{}; });
  EXPECT_EQ(state->clone_session().error(), "No APFS disk or image is currently open.");
  // A share of any object stands in for the session; only the sharing matters.
  auto session = ActiveSession(std::make_shared<int>(1), nullptr);
  // watch observes the shared session without keeping it alive.
  std::weak_ptr<const SourceSession> watch = session;
  state->install(std::move(session));
  auto copy = state->clone_session();
  ASSERT_TRUE(copy);
  // Clearing the slot stops new clones, but the earlier copy holds the session until it is
  // overwritten.
  state->clear_session();
  EXPECT_EQ(state->clone_session().error(), "No APFS disk or image is currently open.");
  EXPECT_FALSE(watch.expired());
  copy = std::unexpected(std::string("released"));
  EXPECT_TRUE(watch.expired());
}

TEST(OpenQueue, TurnsFollowTheOrderOfTickets) {
  OpenQueue queue;
  const auto first = queue.take_ticket();
  const auto second = queue.take_ticket();
  const auto third = queue.take_ticket();
  std::vector<std::uint64_t> order;
  std::mutex order_mutex;
  auto run = [&](std::uint64_t ticket) {
    queue.wait_turn(ticket);
    {
      std::lock_guard lock(order_mutex);
      order.push_back(ticket);
    }
    queue.finish(ticket);
  };
  // Started newest first; a ticket dropped unrun (finished early) does not
  // hold up those after it.
  std::thread t3(run, third);
  queue.finish(second);
  std::thread t1(run, first);
  t1.join();
  t3.join();
  // Only run tickets are recorded, in ticket order, though the third thread started before the
  // first.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{first, third}));
}

}  // namespace
}  // namespace vandrel::app
