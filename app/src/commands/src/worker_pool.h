#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vandrel::app {

// The blocking pool of the command bodies. It starts a thread whenever a job
// arrives and no thread is idle, up to `max_threads`; beyond that jobs queue.
// Threads stay for the pool's life. Stopping runs every job already queued,
// then joins.
class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;

  static constexpr std::size_t kDefaultMaxThreads = 64;

  explicit WorkerPool(std::size_t max_threads = kDefaultMaxThreads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job` and takes it; leaves it untouched and answers false once the
  // pool is stopping.
  [[nodiscard]] bool submit(Job&& job);
  void stop();

 private:
  void run_worker();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Names the calling thread; Linux keeps at most 15 bytes of a name, so longer
// names are cut at 15 bytes.
void name_this_thread(std::string_view name);

}  // namespace vandrel::app
