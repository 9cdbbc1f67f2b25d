#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "vandrel/drive/connection_set.h"
#include "vandrel/drive/webdav_source.h"

namespace vandrel::drive {

// A fixed set of threads, started with a drive, that serve its admitted
// connections, one connection per thread at a time. The threads own what
// they use: closing the set never waits for them; each finishes the
// connection it has, then the queued ones, and ends.
class ConnectionWorkers {
 public:
  using Serve = std::function<void(ConnectionSlot)>;

  // `count` detached threads named `name`, each with a stack of
  // `stack_bytes`. The error text names the system's failure; threads
  // already started then end on their own.
  [[nodiscard]] static MountResult<std::unique_ptr<ConnectionWorkers>> start(std::size_t count, std::size_t stack_bytes,
                                                                             std::string name, Serve serve);

  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;
  // Closes.
  ~ConnectionWorkers();

  // Queues the connection for the next free thread; false (the connection
  // closed at once) once the set is closed.
  bool submit(ConnectionSlot slot);
  // Takes no more connections; the threads end once nothing is left to serve.
  void close();

  struct State;

 private:
  explicit ConnectionWorkers(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vandrel::drive
