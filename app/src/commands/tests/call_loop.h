#pragma once

// Driving the dispatcher from one thread, as the window's main loop does:
// replies of pooled commands are posted to a loop that the caller runs until
// its answer is there. Shared by the command tests and the benchmark.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vandrel/app/commands/dispatcher.h"

namespace vandrel::app::testing {

class CallLoop final : public ReplyLoop {
 public:
  void post(std::move_only_function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }
  void run_one() {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> tasks_;
};

// Dispatches one call and runs the loop until its answer arrives.
inline CommandReply call_and_wait(Dispatcher& dispatcher, CallLoop& loop, std::string_view name, std::string args) {
  std::optional<CommandReply> answer;
  dispatcher.dispatch(name, std::move(args), [&answer](CommandReply reply) { answer = std::move(reply); });
  while (!answer) loop.run_one();
  return *answer;
}

}  // namespace vandrel::app::testing
