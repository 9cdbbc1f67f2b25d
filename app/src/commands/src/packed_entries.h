#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "vandrel/core/volume/entries.h"

namespace vandrel::app {

// Entries held in a compact binary form, in order, in pieces small enough to
// come from the heap: the numbers, kind, times and flags of each entry with
// its texts and their lengths. A wide listing keeps its entries this way
// while its reply is written, so that the entries' own vector (one large
// block) can be released first and each piece as soon as it has been read.
class PackedEntries {
 public:
  // Appends `entry`'s values and releases its texts (left empty).
  void append(core::FileEntry& entry);

  // Fills `entry` with the next entry, reusing its texts' buffers; false once
  // every entry has been read. Each piece is released when its last entry
  // has been read.
  bool read_next(core::FileEntry& entry);

  // The bytes of the pieces released by reading so far.
  [[nodiscard]] std::size_t released_bytes() const { return released_; }

 private:
  struct Piece {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };

  // Room for `size` more bytes at the end of the last piece.
  unsigned char* reserve(std::size_t size);

  std::vector<Piece> pieces_;
  std::size_t read_piece_ = 0;
  std::size_t read_offset_ = 0;
  std::size_t released_ = 0;
};

}  // namespace vandrel::app
