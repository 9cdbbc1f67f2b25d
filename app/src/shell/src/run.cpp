#include "run.h"

#include <fmt/format.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

#include "app_context.h"
#include "main_loop_replies.h"

namespace vandrel::app {
namespace {

constexpr std::size_t kContextStack = 8u << 20;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  std::optional<std::expected<AppContext, std::string>> result;
};

void* build_context_thread(void* data) {
  pthread_setname_np(pthread_self(), "vandrel-context");
  auto* job = static_cast<ContextJob*>(data);
  job->result = build_app_context();
  return nullptr;
}

// Built on a thread of its own with an 8 MiB stack; the main thread waits.
AppContext build_context_on_big_stack() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread;
  ContextJob job;
  const bool started = pthread_attr_setstacksize(&attributes, kContextStack) == 0 &&
                       pthread_create(&thread, &attributes, build_context_thread, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result)
    fatal(fmt::format("the generated application context failed during its creation: {}",
                      job.result ? job.result->error() : std::string("no context")));
  return std::move(**job.result);
}

struct Running {
  std::shared_ptr<Dispatcher> dispatcher;
};

// The window is about to close: the exit request.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer running) {
  static_cast<Running*>(running)->dispatcher->on_exit();
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

}  // namespace

void run(WindowOptions options) {
  std::signal(SIGPIPE, SIG_IGN);
  std::shared_ptr<AppState> state = AppState::create();
  // A failed prewarm only means the first disk list discovers for itself.
  (void)state->prewarm_disks();
  Running running{std::make_shared<Dispatcher>(state, std::make_shared<MainLoopReplies>())};

  const AppContext context = build_context_on_big_stack();

  if (!gtk_init_check(nullptr, nullptr)) fatal("error while building Vandrel: cannot open the display");
  AppWindow window = create_app_window(context.assets, running.dispatcher, std::move(options));
  g_signal_connect(window.window, "delete-event", G_CALLBACK(on_delete), &running);
  g_signal_connect(window.window, "destroy", G_CALLBACK(on_destroy), nullptr);
  gtk_main();

  // The exit itself: stop the drives (again, when the close was asked for;
  // a second stop finds none) and let go of the open source, whose overlay
  // then removes its staging folder. Commands still running are not waited for.
  running.dispatcher->on_exit();
  state->clear_session();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace vandrel::app
