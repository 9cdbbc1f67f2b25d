// vinvoke: runs the command dispatcher in one process. Each line of standard
// input is one call, {"cmd": NAME, "args": {...}} with an optional "id" (echoed)
// and an optional "bytes": true (the call arrives with a raw-bytes payload);
// each answer is one line, {"ok": VALUE} or {"err": "TEXT"}. Quick commands
// answer on this program's loop, pooled ones on the worker pool, exactly as
// in the window. By default every call is answered before the next line is
// read; with --parallel lines are dispatched as they come and answers are
// printed in the order they arrive. At the end of input it waits for every
// answer, stops every drive and exits.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "vandrel/app/commands/dispatcher.h"

namespace {

using nlohmann::ordered_json;

class QueueLoop final : public vandrel::app::ReplyLoop {
 public:
  void post(std::move_only_function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  // Runs the tasks posted so far; with `wait`, first waits for one.
  void run_pending(bool wait) {
    std::deque<std::move_only_function<void()>> tasks;
    {
      std::unique_lock lock(mutex_);
      if (wait) ready_.wait(lock, [this] { return !tasks_.empty(); });
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> tasks_;
};

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string answer_line(const ordered_json* id, const vandrel::app::CommandReply& reply) {
  std::string line = "{";
  if (id != nullptr) line += "\"id\":" + id->dump() + ",";
  if (reply.ok) {
    line += "\"ok\":" + reply.text;
  } else {
    line += "\"err\":" + ordered_json(reply.text).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
  return line + "}";
}

}  // namespace

int main(int argc, char** argv) {
  bool parallel = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--parallel") {
      parallel = true;
    } else {
      std::fprintf(stderr, "usage: vinvoke [--parallel] < calls.jsonl\n");
      return 2;
    }
  }

  auto loop = std::make_shared<QueueLoop>();
  int outstanding = 0;
  {
    vandrel::app::Dispatcher dispatcher(vandrel::app::AppState::create(), loop);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      ordered_json call = ordered_json::parse(line, nullptr, false);
      if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
        print_line(answer_line(nullptr, {.ok = false, .text = "vinvoke: a line must be a JSON object with a \"cmd\" text"}));
        continue;
      }
      std::optional<ordered_json> id;
      if (call.contains("id")) id = call["id"];
      auto reply = [id, &outstanding](vandrel::app::CommandReply answer) {
        print_line(answer_line(id ? &*id : nullptr, answer));
        --outstanding;
      };
      ++outstanding;
      const std::string name = call["cmd"].get<std::string>();
      if (call.value("bytes", false)) {
        dispatcher.dispatch_bytes(name, reply);
      } else {
        dispatcher.dispatch(name, call.contains("args") ? call["args"].dump() : std::string("{}"), reply);
      }
      if (parallel) {
        loop->run_pending(false);
      } else {
        while (outstanding > 0) loop->run_pending(true);
      }
    }
    while (outstanding > 0) loop->run_pending(true);
    dispatcher.on_exit();
  }
  loop->run_pending(false);
  return 0;
}
