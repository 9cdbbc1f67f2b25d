/*
 * A byte-bounded cache of shared file contents with least-recently-used eviction: ages_ orders
 * keys newest first, and each entry keeps its iterator into that list so a hit can move it to the
 * front.
 */
#include "vandrel/drive/inline_cache.h"

namespace vandrel::drive {

std::shared_ptr<const host::Buffer> InlineContentCache::find(const Key& key) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return nullptr;
  // splice relinks the node, so the stored iterator stays valid.
  ages_.splice(ages_.begin(), ages_, found->second.age);
  return found->second.content;
}

void InlineContentCache::insert(const Key& key, std::shared_ptr<const host::Buffer> content) {
  // Content larger than either cap is not cached, so the eviction below always makes room.
  if (!content || content->size() > entry_cap_ || content->size() > total_cap_) return;
  const std::lock_guard lock(mutex_);
  // Two requests that missed the same file both decode it; the first keeps its place.
  if (entries_.contains(key)) return;
  // Oldest entries go first until the new content fits under total_cap_.
  while (held_ + content->size() > total_cap_ && !ages_.empty()) {
    const auto oldest = entries_.find(ages_.back());
    held_ -= oldest->second.content->size();
    entries_.erase(oldest);
    ages_.pop_back();
  }
  ages_.push_front(key);
  held_ += content->size();
  entries_.emplace(key, Entry{.content = std::move(content), .age = ages_.begin()});
}

std::size_t InlineContentCache::held_bytes() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace vandrel::drive
