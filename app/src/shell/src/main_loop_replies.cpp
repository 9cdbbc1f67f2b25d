/*
 * Runs each posted task once on the default GLib main context, the one GTK's main loop runs.
 */
#include "main_loop_replies.h"

#include <glib.h>

namespace vandrel::app {

void MainLoopReplies::post(std::move_only_function<void()> task) {
  using Task = std::move_only_function<void()>;
  // The task lives on the heap until the destroy notify deletes it, after its single run.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

}  // namespace vandrel::app
