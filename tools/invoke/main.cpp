// vinvoke: runs the command dispatcher in one process. Each line of standard
// input is one call, {"cmd": NAME, "args": {...}} with an optional "id" (echoed)
// and an optional "bytes": true (the call arrives with a raw-bytes payload);
// each answer is one line, {"ok": VALUE} or {"err": "TEXT"}. Quick commands
// answer on this program's loop, pooled ones on the worker pool, exactly as
// in the window. By default every call is answered before the next line is
// read; with --parallel lines are dispatched as they come and each answer is
// printed as soon as it arrives. A line that is not such a call gets one
// "err" answer of its own. At the end of input it waits for every answer,
// stops every drive and exits.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "vandrel/app/commands/dispatcher.h"
#include "vandrel/testing/json_depth.h"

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

// Deeper lines are refused before they are parsed: the JSON library's
// writer recurses once per level. Well above the dispatcher's own limit, so
// arguments nested too deep for it still reach it.
constexpr int kMaxLineDepth = 512;

std::string answer_line(const ordered_json* id, const vandrel::app::CommandReply& reply) {
  std::string line = "{";
  if (id != nullptr) line += "\"id\":" + id->dump() + ",";
  if (reply.ok) {
    line += "\"ok\":";
    line += reply.text;
  } else {
    line += "\"err\":" + ordered_json(reply.text).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
  line += '}';
  return line;
}

// A wide listing's reply is tens of megabytes: it is written as it stands,
// between its line's head and end, never copied into the line.
void print_answer(const ordered_json* id, const vandrel::app::CommandReply& reply) {
  if (!reply.ok) return print_line(answer_line(id, reply));
  const std::string head = id != nullptr ? "{\"id\":" + id->dump() + ",\"ok\":" : std::string("{\"ok\":");
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::fwrite(reply.text.data(), 1, reply.text.size(), stdout);
  std::fputs("}\n", stdout);
  std::fflush(stdout);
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
  // Counted on the loop's thread only: calls are dispatched and answered
  // there.
  int outstanding = 0;
  {
    vandrel::app::Dispatcher dispatcher(vandrel::app::AppState::create(), loop);
    const auto dispatch_line = [&](const std::string& line) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) return;
      if (vandrel::testing::json_nesting_depth(line, kMaxLineDepth) > kMaxLineDepth) {
        print_line(answer_line(nullptr, {.ok = false, .text = "vinvoke: a line may nest at most 512 levels"}));
        return;
      }
      ordered_json call = ordered_json::parse(line, nullptr, false);
      if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
        print_line(
            answer_line(nullptr, {.ok = false, .text = "vinvoke: a line must be a JSON object with a \"cmd\" text"}));
        return;
      }
      std::optional<ordered_json> id;
      if (call.contains("id")) id = call["id"];
      if (call.contains("bytes") && !call["bytes"].is_boolean()) {
        print_line(answer_line(id ? &*id : nullptr, {.ok = false, .text = "vinvoke: \"bytes\" must be true or false"}));
        return;
      }
      auto reply = [id, &outstanding](vandrel::app::CommandReply answer) {
        print_answer(id ? &*id : nullptr, answer);
        --outstanding;
      };
      ++outstanding;
      const std::string name = call["cmd"].get<std::string>();
      if (call.contains("bytes") && call["bytes"].get<bool>()) {
        dispatcher.dispatch_bytes(name, reply);
      } else {
        dispatcher.dispatch(name, call.contains("args") ? call["args"].dump() : std::string("{}"), reply);
      }
    };

    if (parallel) {
      // Lines are read on a thread of their own and dispatched on the loop,
      // which meanwhile prints every answer as it arrives.
      bool input_ended = false;
      std::thread reader([&loop, &dispatch_line, &input_ended] {
        std::string line;
        while (std::getline(std::cin, line))
          loop->post([&dispatch_line, line = std::move(line)] { dispatch_line(line); });
        loop->post([&input_ended] { input_ended = true; });
      });
      while (!input_ended || outstanding > 0) loop->run_pending(true);
      reader.join();
    } else {
      std::string line;
      while (std::getline(std::cin, line)) {
        dispatch_line(line);
        while (outstanding > 0) loop->run_pending(true);
      }
    }
    dispatcher.on_exit();
  }
  loop->run_pending(false);
  return 0;
}
