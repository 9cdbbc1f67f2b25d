#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "call_loop.h"
#include "vandrel/app/commands/dispatcher.h"

namespace vandrel::app {

inline void PrintTo(const CommandReply& reply, std::ostream* out) { *out << (reply.ok ? "ok " : "err ") << reply.text; }

}  // namespace vandrel::app

namespace vandrel::app::testing {

// A dispatcher over a fresh application state, with calls that wait for
// their answer on the test's loop.
class Harness {
 public:
  explicit Harness(std::shared_ptr<AppState> state = AppState::create([] { return block::DiskDiscoveryReport{}; }))
      : loop_(std::make_shared<CallLoop>()), dispatcher_(std::move(state), loop_) {}

  CommandReply call(std::string_view name, std::string args = "{}") {
    return call_and_wait(dispatcher_, *loop_, name, std::move(args));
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
  [[nodiscard]] CallLoop& loop() { return *loop_; }

 private:
  std::shared_ptr<CallLoop> loop_;
  Dispatcher dispatcher_;
};

// A JSON string literal of a host path.
inline std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace vandrel::app::testing
