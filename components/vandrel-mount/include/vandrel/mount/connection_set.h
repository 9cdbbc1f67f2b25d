#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "vandrel/host/unique_fd.h"

namespace vandrel::mount {

class ConnectionSet;

// One admitted connection: owns its socket and its place in the drive's set,
// and gives both back when dropped, however the connection ended.
class ConnectionSlot {
 public:
  ConnectionSlot(std::shared_ptr<ConnectionSet> set, host::UniqueFd socket)
      : set_(std::move(set)), socket_(std::move(socket)) {}
  ConnectionSlot(ConnectionSlot&&) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&&) noexcept = default;
  ~ConnectionSlot();

  [[nodiscard]] int socket() const { return socket_.get(); }

 private:
  std::shared_ptr<ConnectionSet> set_;
  host::UniqueFd socket_;
};

// The connections of one drive that are admitted and not yet finished, at
// most `limit` at once. A stop shuts their sockets down, so each thread
// leaves its blocking call at once, and can then wait for them to finish.
class ConnectionSet : public std::enable_shared_from_this<ConnectionSet> {
 public:
  explicit ConnectionSet(std::size_t limit) : limit_(limit) {}

  // A slot for the socket, or nothing (the socket handed back) when the
  // drive already has `limit` connections.
  [[nodiscard]] std::optional<ConnectionSlot> admit(host::UniqueFd& socket);
  // Shuts down both directions of every live connection's socket.
  void shut_down_all();
  // Waits until no connection is live or the time is up; true when none is.
  [[nodiscard]] bool wait_until_idle(std::chrono::milliseconds bound);
  [[nodiscard]] std::size_t live() const;

 private:
  friend class ConnectionSlot;
  void release(int socket);

  std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::unordered_set<int> sockets_;
};

}  // namespace vandrel::mount
