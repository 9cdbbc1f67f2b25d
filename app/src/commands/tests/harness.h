#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "vandrel/app/commands/dispatcher.h"

namespace vandrel::app {

inline void PrintTo(const CommandReply& reply, std::ostream* out) {
  *out << (reply.ok ? "ok " : "err ") << reply.text;
}

}  // namespace vandrel::app

namespace vandrel::app::testing {

// The loop a test runs its calls on: replies of pooled commands are posted
// here and run by the test's own thread, as the window's main loop would.
class TestLoop final : public ReplyLoop {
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

// A dispatcher over a fresh application state, with calls that wait for
// their answer on the test's loop.
class Harness {
 public:
  explicit Harness(std::shared_ptr<AppState> state = AppState::create(
                       [] { return block::DiskDiscoveryReport{}; }))
      : loop_(std::make_shared<TestLoop>()), dispatcher_(std::move(state), loop_) {}

  CommandReply call(std::string_view name, std::string args = "{}") {
    std::optional<CommandReply> answer;
    dispatcher_.dispatch(name, std::move(args), [&answer](CommandReply reply) { answer = std::move(reply); });
    while (!answer) loop_->run_one();
    return *answer;
  }
  CommandReply call_bytes(std::string_view name) {
    std::optional<CommandReply> answer;
    dispatcher_.dispatch_bytes(name, [&answer](CommandReply reply) { answer = std::move(reply); });
    while (!answer) loop_->run_one();
    return *answer;
  }
  // The reply of a call that must succeed, parsed.
  nlohmann::ordered_json ok(std::string_view name, std::string args = "{}") {
    const CommandReply reply = call(name, std::move(args));
    EXPECT_TRUE(reply.ok) << name << ": " << reply.text;
    return reply.ok ? nlohmann::ordered_json::parse(reply.text) : nlohmann::ordered_json();
  }

  [[nodiscard]] Dispatcher& dispatcher() { return dispatcher_; }
  [[nodiscard]] TestLoop& loop() { return *loop_; }

 private:
  std::shared_ptr<TestLoop> loop_;
  Dispatcher dispatcher_;
};

// A JSON string literal of a host path.
inline std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace vandrel::app::testing
