#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "vandrel/host/bytes.h"

namespace vandrel::drive {

// Decoded contents of inline-compressed files, kept per drive. Such a file's
// payload decodes only as a whole, so without this every 256 KiB step of a
// large one would decode all of it again. Least recently used entries leave
// first; the total stays under a memory cap, and a content larger than the
// per-entry cap is never kept.
class InlineContentCache {
 public:
  static constexpr std::size_t kDefaultTotalBytes = std::size_t{64} << 20;
  static constexpr std::size_t kDefaultEntryBytes = std::size_t{16} << 20;

  explicit InlineContentCache(std::size_t total_bytes = kDefaultTotalBytes,
                              std::size_t entry_bytes = kDefaultEntryBytes)
      : total_cap_(total_bytes), entry_cap_(entry_bytes) {}

  // Which file of which view: the volume index, the snapshot name ("" for
  // the live volume), the view's transaction and the inode number. A raw
  // source never changes, so this names one content for good.
  using Key = std::tuple<std::uint64_t, std::string, std::uint64_t, std::uint64_t>;

  [[nodiscard]] std::shared_ptr<const host::Buffer> find(const Key& key);
  void insert(const Key& key, std::shared_ptr<const host::Buffer> content);
  [[nodiscard]] std::size_t entry_cap() const { return entry_cap_; }
  [[nodiscard]] std::size_t held_bytes() const;

 private:
  struct Entry {
    std::shared_ptr<const host::Buffer> content;
    std::list<Key>::iterator age;
  };
  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
  std::list<Key> ages_;  // most recent first
  std::size_t held_ = 0;
  std::size_t total_cap_;
  std::size_t entry_cap_;
};

}  // namespace vandrel::drive
