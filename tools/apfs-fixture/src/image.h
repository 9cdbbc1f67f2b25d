#pragma once

// The container being written: metadata blocks held in memory, file data kept
// as references to its Content and produced only while the image is written.

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "model.h"
#include "vandrel/host/bytes.h"

namespace vandrel::fixture {

struct DataRun {
  std::uint64_t first_block = 0;
  std::uint64_t length_bytes = 0;  // bytes of content; the last block is zero-padded
  const Content* content = nullptr;
  std::uint64_t content_offset = 0;
  std::string key;               // AES-XTS key of an encrypted run; empty: written in the clear
  std::uint64_t first_unit = 0;  // number of the run's first 512-byte unit
};

class Image {
 public:
  // Hands out `count` consecutive blocks after everything handed out so far.
  std::uint64_t allocate(std::uint64_t count);
  [[nodiscard]] std::uint64_t allocated_end() const { return next_; }
  // Moves the allocator up to `block`, leaving the blocks skipped free.
  void skip_to(std::uint64_t block);
  // Whether a block below allocated_end() was handed out.
  [[nodiscard]] bool in_use(std::uint64_t block) const;
  [[nodiscard]] std::uint64_t skipped_blocks() const;

  // The bytes of one metadata block, zero-filled on first use.
  host::MutableBytes block(std::uint64_t number);

  void add_data(const DataRun& run) { data_.push_back(run); }
  // Keeps content made while building (compressed attributes) for as long as
  // the image, so data runs may point into it.
  const XattrSpec& keep(XattrSpec xattr) { return kept_.emplace_back(std::move(xattr)); }

  void set_block_count(std::uint64_t count) { block_count_ = count; }
  [[nodiscard]] std::uint64_t block_count() const { return block_count_; }
  [[nodiscard]] std::uint64_t size_bytes() const { return block_count_ * kBlockSize; }

  // Writes the image at `base_offset` of an open file. Blocks never written
  // stay holes in the output file.
  [[nodiscard]] std::expected<void, std::string> write_to(int fd, std::uint64_t base_offset) const;

 private:
  std::uint64_t next_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> skipped_;  // [first, end) left free
  std::uint64_t block_count_ = 0;
  std::map<std::uint64_t, host::Buffer> blocks_;
  std::vector<DataRun> data_;
  std::deque<XattrSpec> kept_;
};

// AES-XTS encryption in place of whole 512-byte units, the first numbered
// `first_unit` (the unit number is the tweak, little-endian).
[[nodiscard]] std::expected<void, std::string> xts_encrypt(const std::string& key, std::uint64_t first_unit, char* data,
                                                           std::size_t length);

// pwrite of the whole buffer, with the errno text on failure.
[[nodiscard]] std::expected<void, std::string> write_all_at(int fd, const void* data, std::size_t length,
                                                            std::uint64_t offset);

}  // namespace vandrel::fixture
