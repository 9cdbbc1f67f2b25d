#include "worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <string>

namespace vandrel::app {
namespace {

std::string this_thread_name() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST(WorkerPool, ThreadNamesFitLinuxsFifteenBytes) {
  std::promise<std::string> worker_name;
  WorkerPool pool;
  ASSERT_TRUE(pool.submit([&] { worker_name.set_value(this_thread_name()); }));
  EXPECT_EQ(worker_name.get_future().get(), "vandrel-worker");

  std::thread([] {
    name_this_thread("vandrel-prewarm-disks");
    EXPECT_EQ(this_thread_name(), "vandrel-prewarm");
  }).join();
}

TEST(WorkerPool, StopRunsWhatIsQueuedThenRefusesNewJobs) {
  WorkerPool pool(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  // Two jobs hold both threads, so the third is still queued when the pool
  // is told to stop.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(pool.submit([&, released] {
      released.wait();
      ++done;
    }));
  ASSERT_TRUE(pool.submit([&] { ++done; }));
  release.set_value();
  pool.stop();
  EXPECT_EQ(done, 3);

  WorkerPool::Job late = [] {};
  EXPECT_FALSE(pool.submit(std::move(late)));
  EXPECT_TRUE(late);  // a refused job is left to its caller
}

}  // namespace
}  // namespace vandrel::app
