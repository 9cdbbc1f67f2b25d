#include "vandrel/drive/connection_workers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vandrel::drive {
namespace {

constexpr auto kPatience = std::chrono::seconds(60);

// A slot over one end of a fresh socket pair (the other end is closed).
ConnectionSlot make_slot(const std::shared_ptr<ConnectionSet>& set) {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  ::close(ends[1]);
  host::UniqueFd socket(ends[0]);
  std::optional<ConnectionSlot> slot = set->admit(socket);
  EXPECT_TRUE(slot.has_value());
  return std::move(*slot);
}

// Connections handed to waiting threads and connections queued while every
// thread is busy are all served, each once; after a close no more are taken.
TEST(ConnectionWorkers, ServesHandedAndQueuedConnections) {
  constexpr std::size_t kThreads = 3;
  constexpr int kConnections = 40;
  const auto set = std::make_shared<ConnectionSet>(kConnections);
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int served = 0;
  bool release = false;
  auto workers = ConnectionWorkers::start(kThreads, 256 * 1024, "test-conn", [&](ConnectionSlot) {
    std::unique_lock lock(mutex);
    ++running;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    --running;
    ++served;
    changed.notify_all();
  });
  ASSERT_TRUE(workers) << workers.error();

  // The first ones go straight to waiting threads, the rest queue behind
  // them until those are let go.
  for (int i = 0; i < kConnections; ++i) ASSERT_TRUE((*workers)->submit(make_slot(set)));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return running == static_cast<int>(kThreads); }));
    EXPECT_EQ(served, 0);
    release = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return served == kConnections; }));
  }
  // Now every thread waits again: one by one, each is served at once.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE((*workers)->submit(make_slot(set)));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return served == kConnections + i + 1; }));
  }
  (*workers)->close();
  EXPECT_FALSE((*workers)->submit(make_slot(set)));
  std::unique_lock lock(mutex);
  EXPECT_EQ(served, kConnections + 5);
}

}  // namespace
}  // namespace vandrel::drive
