#include "worker_pool.h"

#include <pthread.h>

#include <string>
#include <utility>

namespace vandrel::app {

void name_this_thread(std::string_view name) {
  constexpr std::size_t kLinuxThreadNameMax = 15;
  const std::string cut(name.substr(0, kLinuxThreadNameMax));
  pthread_setname_np(pthread_self(), cut.c_str());
}

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::submit(Job&& job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(job));
  if (idle_ < queue_.size() && threads_.size() < max_threads_) {
    // A thread that cannot be started leaves the job to the threads there are;
    // with none at all, the job cannot run and is refused.
    try {
      threads_.emplace_back([this] { run_worker(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) {
        job = std::move(queue_.back());
        queue_.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  work_ready_.notify_one();
  return true;
}

void WorkerPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
}

void WorkerPool::run_worker() {
  name_this_thread("vandrel-worker");
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing left to run
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // release what the job holds before waiting again
    lock.lock();
  }
}

}  // namespace vandrel::app
