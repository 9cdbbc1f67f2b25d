#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "vandrel/host/unique_fd.h"

namespace vandrel::drive {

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
  // Marks the request as being answered, which a stop lets finish; false
  // when the drive has stopped before the answer began (nothing is sent then).
  [[nodiscard]] bool begin_answer() const;

 private:
  std::shared_ptr<ConnectionSet> set_;
  host::UniqueFd socket_;
};

// The connections of one drive that are admitted and not yet finished, at
// most `limit` at once. Each is either still waiting for its request or
// being answered. A stop ends the waiting ones at once and leaves the
// answers to finish on their own.
class ConnectionSet : public std::enable_shared_from_this<ConnectionSet> {
 public:
  explicit ConnectionSet(std::size_t limit) : limit_(limit) {}

  // A slot for the socket, or nothing (the socket handed back) when the
  // drive already has `limit` connections.
  [[nodiscard]] std::optional<ConnectionSlot> admit(host::UniqueFd& socket);
  // From now on no answer begins; shuts down both directions of every
  // connection not yet being answered, so its reader returns at once.
  void stop_waiting();
  [[nodiscard]] std::size_t live() const;

 private:
  friend class ConnectionSlot;
  void release(int socket);
  [[nodiscard]] bool begin_answer(int socket);

  std::size_t limit_;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::unordered_map<int, bool> sockets_;  // socket -> being answered
};

}  // namespace vandrel::drive
