#include "vandrel/mount/connection_set.h"

#include <sys/socket.h>

namespace vandrel::mount {

ConnectionSlot::~ConnectionSlot() {
  if (!set_) return;
  // Out of the set before the close, so a stop never shuts down a number
  // the system has already given to another descriptor.
  set_->release(socket_.get());
  socket_.reset();
}

std::optional<ConnectionSlot> ConnectionSet::admit(host::UniqueFd& socket) {
  {
    const std::lock_guard lock(mutex_);
    if (sockets_.size() >= limit_) return std::nullopt;
    sockets_.insert(socket.get());
  }
  return ConnectionSlot(shared_from_this(), std::move(socket));
}

void ConnectionSet::release(int socket) {
  const std::lock_guard lock(mutex_);
  sockets_.erase(socket);
  if (sockets_.empty()) idle_.notify_all();
}

void ConnectionSet::shut_down_all() {
  const std::lock_guard lock(mutex_);
  for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
}

bool ConnectionSet::wait_until_idle(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, bound, [&] { return sockets_.empty(); });
}

std::size_t ConnectionSet::live() const {
  const std::lock_guard lock(mutex_);
  return sockets_.size();
}

}  // namespace vandrel::mount
