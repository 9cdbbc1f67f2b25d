/*
 * Packs file entries into a compact byte form and reads them back in the order they were appended.
 * `append` reserves room for the worst case, writes the entry's numbers as variable-length
 * integers, then its kind, a flags byte, the times that are present, the text lengths and finally
 * the texts, and empties the entry's texts. `read_next` decodes the same layout from a cursor held
 * in `read_piece_` and `read_offset_`, and frees each piece once the cursor has passed its last
 * byte. Both sides must keep the same field order and test the same flag bits.
 */
#include "packed_entries.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace vandrel::app {
namespace {

// Below the heap's own threshold for mapping a block apart, so that pieces
// reuse the memory that the entries' texts give back.
constexpr std::size_t kPieceSize = 64 * 1024;

// The most bytes an entry takes besides its texts: eight numbers and five
// text lengths as variable-length integers, the kind, the flags and three
// times.
constexpr std::size_t kMaxVarint = 10;
// A time is handled as `kTimeWords` 64-bit words. The static_asserts below make sure that copying
// it with memcpy is valid and that its size divides evenly into words.
constexpr std::size_t kTimeWords = sizeof(core::IsoTime) / sizeof(std::uint64_t);
// Each varint takes at most 10 bytes, because 64 bits need ceil(64/7) = 10 groups of 7 bits. So 8
// numbers, 5 lengths and 3 times of `kTimeWords` words each are at most 10 bytes per varint, and
// the two single bytes (kind and flags) add 2.
constexpr std::size_t kMaxFixed = (8 + 5 + 3 * kTimeWords) * kMaxVarint + 2;

static_assert(std::is_trivially_copyable_v<core::IsoTime>);
static_assert(sizeof(core::IsoTime) % sizeof(std::uint64_t) == 0);

// Bits of the flags byte. Each bit records whether an optional part follows, so the reader knows
// whether to read a time, a label length or a target length.
enum Flag : unsigned char {
  kCompressed = 1 << 0,
  kCreated = 1 << 1,
  kModified = 1 << 2,
  kAccessed = 1 << 3,
  kLabel = 1 << 4,
  kTarget = 1 << 5,
};

class Writer {
 public:
  explicit Writer(unsigned char* at) : at_(at) {}

  // Writes 7 bits per byte, low group first, with the high bit set on every byte but the last. For
  // example, 300 becomes 0xAC 0x02.
  void varint(std::uint64_t value) {
    for (; value >= 0x80; value >>= 7) *at_++ = static_cast<unsigned char>(value | 0x80);
    *at_++ = static_cast<unsigned char>(value);
  }
  void byte(unsigned char value) { *at_++ = value; }
  // A time as it is held, word by word.
  void time(const core::IsoTime& time) {
    std::uint64_t words[kTimeWords];
    std::memcpy(words, &time, sizeof time);
    for (const std::uint64_t word : words) varint(word);
  }
  // Writes no length here: `append` writes all the lengths before any text.
  void text(const std::string& text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  [[nodiscard]] unsigned char* at() const { return at_; }

 private:
  unsigned char* at_;
};

class Reader {
 public:
  explicit Reader(const unsigned char* at) : at_(at) {}

  // Takes groups until it finds a byte below 0x80. It has no length bound of its own, so it relies
  // on the bytes having been written by `Writer::varint`.
  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const unsigned char byte = *at_++;
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) return value;
    }
  }
  unsigned char byte() { return *at_++; }
  core::IsoTime time() {
    std::uint64_t words[kTimeWords];
    for (std::uint64_t& word : words) word = varint();
    core::IsoTime time;
    std::memcpy(&time, words, sizeof time);
    return time;
  }
  void text(std::string& text, std::size_t size) {
    text.assign(reinterpret_cast<const char*>(at_), size);
    at_ += size;
  }
  [[nodiscard]] const unsigned char* at() const { return at_; }

 private:
  const unsigned char* at_;
};

}  // namespace

// Does not advance `used`; the caller adds the bytes it actually wrote. An entry bigger than 64
// KiB gets a piece of exactly its own size. When the last piece's free tail is too small (for
// example 536 bytes left with 600 needed), that tail stays unused and a new piece is started.
unsigned char* PackedEntries::reserve(std::size_t size) {
  if (pieces_.empty() || pieces_.back().capacity - pieces_.back().used < size) {
    const std::size_t capacity = std::max(size, kPieceSize);
    pieces_.push_back({std::make_unique_for_overwrite<unsigned char[]>(capacity), capacity, 0});
  }
  Piece& piece = pieces_.back();
  return piece.bytes.get() + piece.used;
}

// Because the reservation covers the worst case, the Writer never checks bounds. Only the bytes
// actually written are counted, so the rest of the reservation stays free for the next entry.
void PackedEntries::append(core::FileEntry& entry) {
  const std::size_t label = entry.compression_label ? entry.compression_label->size() : 0;
  const std::size_t target = entry.symlink_target ? entry.symlink_target->size() : 0;
  // The texts' sizes are sizes of texts held in memory: their sum cannot
  // overflow.
  unsigned char* start =
      reserve(kMaxFixed + entry.name.size() + entry.path.size() + entry.permissions.size() + label + target);
  Writer out(start);
  out.varint(entry.inode);
  out.varint(entry.private_id);
  out.varint(entry.size_bytes);
  out.varint(entry.alloced_bytes);
  out.varint(entry.mode);
  out.varint(entry.uid);
  out.varint(entry.gid);
  out.varint(entry.xattr_count);
  out.byte(static_cast<unsigned char>(entry.kind));
  out.byte(static_cast<unsigned char>((entry.is_compressed ? kCompressed : 0) | (entry.created_iso ? kCreated : 0) |
                                      (entry.modified_iso ? kModified : 0) | (entry.accessed_iso ? kAccessed : 0) |
                                      (entry.compression_label ? kLabel : 0) | (entry.symlink_target ? kTarget : 0)));
  // Times that are absent are not written at all; on reading they come back as a default
  // `IsoTime`.
  if (entry.created_iso) out.time(entry.created_iso);
  if (entry.modified_iso) out.time(entry.modified_iso);
  if (entry.accessed_iso) out.time(entry.accessed_iso);
  out.varint(entry.name.size());
  out.varint(entry.path.size());
  out.varint(entry.permissions.size());
  if (entry.compression_label) out.varint(label);
  if (entry.symlink_target) out.varint(target);
  out.text(entry.name);
  out.text(entry.path);
  out.text(entry.permissions);
  if (entry.compression_label) out.text(*entry.compression_label);
  if (entry.symlink_target) out.text(*entry.symlink_target);
  pieces_.back().used += static_cast<std::size_t>(out.at() - start);

  // Swapping with an empty string gives the buffer back to the heap, which `clear()` need not do.
  std::string().swap(entry.name);
  std::string().swap(entry.path);
  std::string().swap(entry.permissions);
  entry.compression_label.reset();
  entry.symlink_target.reset();
}

bool PackedEntries::read_next(core::FileEntry& entry) {
  // Skips every piece whose bytes have all been read. Each one is freed by resetting it to an
  // empty Piece, which keeps its slot in the vector so indices stay valid, and its capacity is
  // added to `released_`. Once past the last piece, this and every later call return false.
  for (; read_piece_ < pieces_.size() && read_offset_ == pieces_[read_piece_].used; ++read_piece_) {
    Piece& done = pieces_[read_piece_];
    released_ += done.capacity;
    done = Piece{};
    read_offset_ = 0;
  }
  if (read_piece_ == pieces_.size()) return false;
  const unsigned char* start = pieces_[read_piece_].bytes.get() + read_offset_;
  Reader in(start);
  entry.inode = in.varint();
  entry.private_id = in.varint();
  entry.size_bytes = in.varint();
  entry.alloced_bytes = in.varint();
  // These casts undo the widening to 64 bits that was done when the entry was written.
  entry.mode = static_cast<std::uint16_t>(in.varint());
  entry.uid = static_cast<std::uint32_t>(in.varint());
  entry.gid = static_cast<std::uint32_t>(in.varint());
  entry.xattr_count = in.varint();
  entry.kind = static_cast<core::FileKind>(in.byte());
  const unsigned char flags = in.byte();
  entry.is_compressed = (flags & kCompressed) != 0;
  entry.created_iso = (flags & kCreated) != 0 ? in.time() : core::IsoTime();
  entry.modified_iso = (flags & kModified) != 0 ? in.time() : core::IsoTime();
  entry.accessed_iso = (flags & kAccessed) != 0 ? in.time() : core::IsoTime();
  const std::size_t name = in.varint();
  const std::size_t path = in.varint();
  const std::size_t permissions = in.varint();
  const std::size_t label = (flags & kLabel) != 0 ? in.varint() : 0;
  const std::size_t target = (flags & kTarget) != 0 ? in.varint() : 0;
  in.text(entry.name, name);
  in.text(entry.path, path);
  in.text(entry.permissions, permissions);
  // Reuses a string that is already present, so `assign` can keep its buffer. A part that is
  // absent resets the optional.
  const auto optional_text = [&in](bool present, std::optional<std::string>& text, std::size_t size) {
    if (!present) return text.reset();
    if (!text) text.emplace();
    in.text(*text, size);
  };
  optional_text((flags & kLabel) != 0, entry.compression_label, label);
  optional_text((flags & kTarget) != 0, entry.symlink_target, target);
  read_offset_ += static_cast<std::size_t>(in.at() - start);
  return true;
}

}  // namespace vandrel::app
