#pragma once

#include "vandrel/app/commands/dispatcher.h"

namespace vandrel::app {

// Hands replies from the worker pool to the GTK main loop.
class MainLoopReplies final : public ReplyLoop {
 public:
  void post(std::move_only_function<void()> task) override;
};

}  // namespace vandrel::app
