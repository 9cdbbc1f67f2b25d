#include "vandrel/drive/connection_set.h"

#include <sys/socket.h>

namespace vandrel::drive {

ConnectionSlot::~ConnectionSlot() {
  if (!set_) return;
  // Out of the set before the close, so a stop never shuts down a number
  // the system has already given to another descriptor.
  set_->release(socket_.get());
  socket_.reset();
}

bool ConnectionSlot::begin_answer() const { return set_ && set_->begin_answer(socket_.get()); }

std::optional<ConnectionSlot> ConnectionSet::admit(host::UniqueFd& socket) {
  {
    const std::lock_guard lock(mutex_);
    if (sockets_.size() >= limit_) return std::nullopt;
    sockets_.emplace(socket.get(), false);
  }
  return ConnectionSlot(shared_from_this(), std::move(socket));
}

void ConnectionSet::release(int socket) {
  const std::lock_guard lock(mutex_);
  sockets_.erase(socket);
}

bool ConnectionSet::begin_answer(int socket) {
  const std::lock_guard lock(mutex_);
  if (stopped_) return false;
  const auto found = sockets_.find(socket);
  if (found == sockets_.end()) return false;
  found->second = true;
  return true;
}

void ConnectionSet::stop_waiting() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  for (const auto& [socket, answering] : sockets_)
    if (!answering) ::shutdown(socket, SHUT_RDWR);
}

std::size_t ConnectionSet::live() const {
  const std::lock_guard lock(mutex_);
  return sockets_.size();
}

}  // namespace vandrel::drive
