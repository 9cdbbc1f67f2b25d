#pragma once

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "vandrel/app/commands/app_state.h"

namespace vandrel::app {

class WorkerPool;

// The one answer of a command call: the reply as compact JSON text, or the
// error text that rejects the call.
struct CommandReply {
  bool ok = false;
  std::string text;

  friend bool operator==(const CommandReply&, const CommandReply&) = default;
};

// Receives the answer of one call, exactly once, on the thread of the loop
// that the dispatcher was given.
using ReplyFn = std::move_only_function<void(CommandReply)>;

// The loop that owns the command calls (the window's main loop, or a driver's
// own). Pooled commands finish on workers and hand their replies back here.
class ReplyLoop {
 public:
  virtual ~ReplyLoop() = default;
  // Runs `task` on the loop's thread; callable from any thread.
  virtual void post(std::move_only_function<void()> task) = 0;
};

// The command handler: decodes a call's arguments, takes what it needs of the
// application state, and runs the body either at once (the five quick
// commands) or on the worker pool, answering through the call's ReplyFn.
class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<AppState> state, std::shared_ptr<ReplyLoop> loop);
  // Waits for running bodies to end; their replies are still posted.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Called on the loop's thread. `args_json` is the call's argument object;
  // it is wiped once decoded, since it may hold a passphrase. Answers false,
  // after rejecting the call with "Command {} not found", when `name` is not
  // one of the commands.
  bool dispatch(std::string_view name, std::string args_json, ReplyFn reply);
  // The same for a call whose payload is raw bytes instead of JSON.
  bool dispatch_bytes(std::string_view name, ReplyFn reply);

  // The window's reports that the application exits or is asked to: stops
  // every running drive. Safe to call twice.
  void on_exit();

  [[nodiscard]] const std::shared_ptr<AppState>& state() const { return state_; }

 private:
  bool dispatch_payload(std::string_view name, std::optional<std::string> args_json, ReplyFn reply);

  std::shared_ptr<AppState> state_;
  std::shared_ptr<ReplyLoop> loop_;
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace vandrel::app
