#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vandrel::block {

// A least-recently-used map of at most `max_entries` values whose costs (bytes,
// say) add up to at most `max_cost`. Values are cheap to copy (shared
// pointers). One mutex guards it, held only inside these calls, so nothing
// slow (reading, decoding) ever runs under it.
//
// Two threads missing the same key both build a value; the first insertion is
// kept and the later one is not stored (its caller uses it once).
template <typename Key, typename Value>
class LruCache {
 public:
  explicit LruCache(std::size_t max_entries, std::uint64_t max_cost = std::numeric_limits<std::uint64_t>::max())
      : max_entries_(max_entries), max_cost_(max_cost) {}

  // The value under `key`, which becomes the most recently used.
  [[nodiscard]] std::optional<Value> find(const Key& key) {
    const std::lock_guard lock(mutex_);
    const auto it = slots_.find(key);
    if (it == slots_.end()) return std::nullopt;
    order_.splice(order_.end(), order_, it->second.position);
    return it->second.value;
  }

  // Whether `key` is present; its place in the order stays as it is.
  [[nodiscard]] bool contains(const Key& key) const {
    const std::lock_guard lock(mutex_);
    return slots_.contains(key);
  }

  // Keeps `value` as the most recently used, evicting from the least recently
  // used end until it fits. A value costing more than the whole budget, or a
  // key already present, leaves the cache as it is.
  void insert(const Key& key, Value value, std::uint64_t cost = 0) {
    insert(key, std::move(value), cost, [](Value&&) {});
  }

  // As above; each value evicted to make room is handed to `retire`, which
  // may keep it (to reuse its storage, say). It runs under the lock, so it
  // must be quick.
  template <typename Retire>
  void insert(const Key& key, Value value, std::uint64_t cost, Retire&& retire) {
    if (cost > max_cost_ || max_entries_ == 0) return;
    const std::lock_guard lock(mutex_);
    if (slots_.contains(key)) return;
    while (!order_.empty() && (order_.size() >= max_entries_ || total_cost_ > max_cost_ - cost)) {
      const auto evicted = slots_.find(order_.front());
      total_cost_ -= evicted->second.cost;
      retire(std::move(evicted->second.value));
      slots_.erase(evicted);
      order_.pop_front();
    }
    order_.push_back(key);
    slots_.emplace(key, Slot{std::move(value), cost, std::prev(order_.end())});
    total_cost_ += cost;
  }

  // Keys from least to most recently used; for tests.
  [[nodiscard]] std::vector<Key> keys() const {
    const std::lock_guard lock(mutex_);
    return {order_.begin(), order_.end()};
  }

 private:
  struct Slot {
    Value value;
    std::uint64_t cost;
    typename std::list<Key>::iterator position;
  };

  const std::size_t max_entries_;
  const std::uint64_t max_cost_;
  mutable std::mutex mutex_;
  std::list<Key> order_;  // front: least recently used
  std::unordered_map<Key, Slot> slots_;
  std::uint64_t total_cost_ = 0;
};

}  // namespace vandrel::block
