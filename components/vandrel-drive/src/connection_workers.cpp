// The drive's connection threads: started once with the drive, fed through
// one queue, each protected so that no failure of one connection (a failed
// allocation included) ends the thread or the process.
#include "vandrel/drive/connection_workers.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "vandrel/host/os_error.h"

namespace vandrel::drive {

// A thread waiting for a connection; it lives on that thread's stack.
struct IdleWorker {
  std::condition_variable wake;
  std::optional<ConnectionSlot> slot;
};

struct ConnectionWorkers::State {
  std::mutex mutex;
  std::deque<ConnectionSlot> queue;  // only while no thread waits
  // Waiting threads, the most recent last. A connection goes to the thread
  // that finished last: under light load the same few threads serve, and
  // their memory pools keep what the next listing needs instead of every
  // thread's pool holding a listing's worth of freed memory.
  std::vector<IdleWorker*> idle;
  bool closed = false;
  std::string name;
  Serve serve;
  // Each thread's own share of the state, made before the thread starts and
  // taken by it: a new thread allocates nothing before it first waits, so
  // starting many of them under a tight address-space limit does not fail
  // for the memory pools the first ones would otherwise reserve.
  std::vector<std::shared_ptr<State>> shares;
};

namespace {

using State = ConnectionWorkers::State;

// Serves one connection; whatever it throws ends that connection only (its
// slot, dropped on the way out, closes it).
void serve_guarded(State& state, ConnectionSlot slot) noexcept {
  try {
    state.serve(std::move(slot));
  } catch (...) {
  }
}

void* run_worker(void* argument) {
  const std::shared_ptr<State> state(std::move(*static_cast<std::shared_ptr<State>*>(argument)));
  (void)::pthread_setname_np(::pthread_self(), state->name.c_str());
  IdleWorker self;
  for (;;) {
    std::optional<ConnectionSlot> slot;
    {
      std::unique_lock lock(state->mutex);
      if (state->queue.empty() && !state->closed) {
        state->idle.push_back(&self);  // never grows: room for every thread is made at the start
        self.wake.wait(lock, [&] { return self.slot.has_value() || state->closed; });
        if (self.slot) {
          slot = std::move(self.slot);
          self.slot.reset();
        } else {
          std::erase(state->idle, &self);
        }
      }
      if (!slot) {
        if (state->queue.empty()) return nullptr;  // closed and nothing left
        slot.emplace(std::move(state->queue.front()));
        state->queue.pop_front();
      }
    }
    serve_guarded(*state, *std::move(slot));
  }
}

}  // namespace

MountResult<std::unique_ptr<ConnectionWorkers>> ConnectionWorkers::start(std::size_t count, std::size_t stack_bytes,
                                                                         std::string name, Serve serve) {
  auto state = std::make_shared<State>();
  state->name = std::move(name).substr(0, 15);  // as much as Linux keeps of a thread's name
  state->shares.assign(count, state);
  state->idle.reserve(count);
  state->serve = std::move(serve);
  std::unique_ptr<ConnectionWorkers> workers(new ConnectionWorkers(state));
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes); error != 0)
    return std::unexpected(host::os_error_text(error));
  int error = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (error == 0) error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
  for (std::size_t i = 0; i < count && error == 0; ++i) {
    pthread_t thread{};
    error = ::pthread_create(&thread, &attributes, run_worker, &state->shares[i]);
    if (error != 0) {
      for (std::size_t unused = i; unused < count; ++unused) state->shares[unused].reset();
    }
  }
  (void)::pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(host::os_error_text(error));  // the destructor lets the started ones end
  return workers;
}

ConnectionWorkers::~ConnectionWorkers() { close(); }

bool ConnectionWorkers::submit(ConnectionSlot slot) {
  const std::lock_guard lock(state_->mutex);
  if (state_->closed) return false;
  if (state_->idle.empty()) {
    state_->queue.push_back(std::move(slot));
    return true;
  }
  // Woken under the lock: the waiting thread cannot leave before it is told.
  IdleWorker* worker = state_->idle.back();
  state_->idle.pop_back();
  worker->slot.emplace(std::move(slot));
  worker->wake.notify_one();
  return true;
}

void ConnectionWorkers::close() {
  const std::lock_guard lock(state_->mutex);
  state_->closed = true;
  for (IdleWorker* worker : state_->idle) worker->wake.notify_one();
}

}  // namespace vandrel::drive
