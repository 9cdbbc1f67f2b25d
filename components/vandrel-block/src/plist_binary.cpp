// The binary form ("bplist00"): a header, objects, an offset table and a
// 32-byte trailer. Every object is reached through the offset table by index,
// so each index, offset and count is checked before use.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "plist_internal.h"
#include "vandrel/host/utf8.h"
#include "vandrel/block/plist.h"
#include "vandrel/host/checked.h"

namespace vandrel::block {
namespace {

using Result = std::expected<PlistValue, std::string>;
using host::Bytes;

// The fixed header is the eight-byte magic and version "bplist00", compared whole in read().
constexpr std::size_t kHeaderSize = 8;
// Trailer bytes 6 and 7 hold the offset and reference widths; bytes 8, 16 and 24 begin big-endian
// 64-bit fields for the object count, the top object and the offset table's position.
constexpr std::size_t kTrailerSize = 32;
// Objects may be shared (one string referenced from many arrays); these bound
// what sharing can make a small file expand into. The binary lists read are
// sparse bundles' Info.plist files (a few hundred bytes, 1 MiB at most); a few
// KiB of shared objects could otherwise take hundreds of MiB and seconds.
constexpr std::uint64_t kMaxExpandedValues = 1 << 20;
// Counted across the whole parse; see charge().
constexpr std::uint64_t kMaxExpandedBytes = 16 << 20;

// Reads `width` bytes (0 to 8) big-endian from `offset`; the caller must already have checked that
// range. Example: bytes 01 02 with width 2 give 0x0102 = 258.
std::uint64_t load_be_sized(Bytes bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | std::to_integer<std::uint64_t>(bytes[offset + i]);
  return value;
}

// Decodes a binary list from the top object down, by recursion over the offset table. read()
// validates the trailer and table once and sets the fields the other members rely on, so it must
// run before them. Every object read checks its own range against the object area, cycles against
// the current path, and the running totals against the expansion bounds.
class BinaryReader {
 public:
  explicit BinaryReader(Bytes bytes) : bytes_(bytes) {}

  Result read() {
    if (bytes_.size() < kHeaderSize + kTrailerSize)
      return fail("binary property list is {} bytes, needs at least {}", bytes_.size(), kHeaderSize + kTrailerSize);
    if (std::memcmp(bytes_.data(), "bplist00", kHeaderSize) != 0)
      return fail("unsupported binary property list version");
    const std::size_t trailer = bytes_.size() - kTrailerSize;
    // Widths are checked only after all three 64-bit fields are loaded, which is sound because the
    // 32-byte trailer is known to be present.
    offset_size_ = std::to_integer<std::size_t>(bytes_[trailer + 6]);
    ref_size_ = std::to_integer<std::size_t>(bytes_[trailer + 7]);
    const std::uint64_t count = host::load_be<std::uint64_t>(bytes_, trailer + 8);
    const std::uint64_t top = host::load_be<std::uint64_t>(bytes_, trailer + 16);
    const std::uint64_t table = host::load_be<std::uint64_t>(bytes_, trailer + 24);
    if (offset_size_ < 1 || offset_size_ > 8) return fail("offset size {} is not 1 to 8", offset_size_);
    if (ref_size_ < 1 || ref_size_ > 8) return fail("object reference size {} is not 1 to 8", ref_size_);
    if (count == 0) return fail("binary property list holds no objects");
    // Object indices are zero-based, so the top must be strictly below the count.
    if (top >= count) return fail("top object {} is not below the object count {}", top, count);
    // A huge count times the width can overflow; checked_mul then yields nothing and the table is
    // rejected.
    const auto table_length = host::checked_mul<std::uint64_t>(count, offset_size_);
    // The table must start after the header and end at or before the trailer; this check is what
    // lets object_offset read any entry below count_ without further bounds checks.
    if (table < kHeaderSize || !table_length || !host::range_fits<std::uint64_t>(table, *table_length, trailer))
      return fail("offset table at {:#x} with {} entries lies outside the file", table, count);
    table_ = table;
    count_ = count;
    // One flag per object, all clear; read_object sets and clears them as it goes down and back
    // up.
    on_path_.assign(count, false);
    // The top object starts at depth 1, matching the text parser, so both apply kMaxPlistDepth the
    // same way.
    return read_object(top, 1);
  }

 private:
  template <typename... Args>
  static std::unexpected<std::string> fail(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected(fmt::format(format, std::forward<Args>(args)...));
  }

  // The byte range of objects: after the header, before the offset table.
  [[nodiscard]] bool in_objects(std::uint64_t offset, std::uint64_t length) const {
    // Objects live in [kHeaderSize, table_): anything inside the header, inside or after the
    // offset table, or past the file is outside.
    return offset >= kHeaderSize && host::range_fits<std::uint64_t>(offset, length, table_);
  }

  [[nodiscard]] std::expected<std::uint64_t, std::string> object_offset(std::uint64_t index) const {
    // Safe to index because index < count_ was checked in read_object and read() proved the whole
    // table fits. Example: with 2-byte offsets, entry 3 is the two bytes at table_ + 6.
    const std::uint64_t offset = load_be_sized(bytes_, table_ + index * offset_size_, offset_size_);
    if (!in_objects(offset, 1)) return fail("object {} at {:#x} lies outside the object area", index, offset);
    return offset;
  }

  // The length that follows a marker whose low nibble is 0xF: an integer
  // object of 1, 2, 4 or 8 bytes. `pos` moves past it.
  [[nodiscard]] std::expected<std::uint64_t, std::string> extended_length(std::uint64_t& pos) const {
    // The length is itself an integer object: marker 0x1N with N up to 3 gives 1, 2, 4 or 8 bytes,
    // so 0x11 is followed by a two-byte length.
    if (!in_objects(pos, 1)) return fail("length at {:#x} lies outside the object area", pos);
    const auto marker = std::to_integer<std::uint8_t>(bytes_[pos]);
    if ((marker & 0xf0) != 0x10 || (marker & 0x0f) > 3)
      return fail("invalid length marker {:#04x} at {:#x}", marker, pos);
    const std::size_t width = std::size_t{1} << (marker & 0x0f);
    if (!in_objects(pos + 1, width)) return fail("length at {:#x} lies outside the object area", pos);
    const std::uint64_t length = load_be_sized(bytes_, static_cast<std::size_t>(pos + 1), width);
    pos += 1 + width;
    return length;
  }

  // Adds to running totals that are never reset, so an object reached through many references is
  // charged each time it is expanded; the parse fails once either total passes its bound.
  [[nodiscard]] std::expected<void, std::string> charge(std::uint64_t values, std::uint64_t bytes) {
    expanded_values_ += values;
    expanded_bytes_ += bytes;
    if (expanded_values_ > kMaxExpandedValues || expanded_bytes_ > kMaxExpandedBytes)
      return fail("binary property list expands beyond {} values or {} bytes", kMaxExpandedValues, kMaxExpandedBytes);
    return {};
  }

  // Only the current path is marked, so an object shared by siblings is allowed (and charged
  // again), while one that refers back to an ancestor is a cycle and fails.
  Result read_object(std::uint64_t index, std::size_t depth) {
    if (index >= count_) return fail("object reference {} is not below the object count {}", index, count_);
    if (depth > kMaxPlistDepth) return fail("nesting deeper than {} levels", kMaxPlistDepth);
    if (on_path_[index]) return fail("object {} contains itself", index);
    on_path_[index] = true;
    Result value = read_object_at(index, depth);
    // Cleared on the way back up whether or not the read succeeded, so later siblings may use the
    // same object.
    on_path_[index] = false;
    return value;
  }

  Result read_object_at(std::uint64_t index, std::size_t depth) {
    const auto start = object_offset(index);
    if (!start) return std::unexpected(start.error());
    // Every object read counts as one value, containers included, before its body is decoded.
    if (auto charged = charge(1, 0); !charged) return std::unexpected(charged.error());
    std::uint64_t pos = *start;
    // object_offset checked one byte at `pos`, so the marker byte itself is in range.
    const auto marker = std::to_integer<std::uint8_t>(bytes_[pos]);
    ++pos;
    // The high nibble picks the kind and the low nibble holds a size, a width exponent or 0xF for
    // an extended length.
    const std::uint8_t type = marker >> 4;
    const std::uint8_t info = marker & 0x0f;
    switch (type) {
      case 0x0:
        // In the zero kind only 0x08 (false) and 0x09 (true) are read; the null and fill markers
        // are rejected.
        if (marker == 0x08 || marker == 0x09) return PlistValue::boolean(marker == 0x09);
        return fail("unsupported object marker {:#04x} at {:#x}", marker, *start);
      case 0x1:
        return read_integer(pos, info);
      case 0x2: {
        // info is a width exponent: 2 gives a 4-byte float, 3 an 8-byte double; other widths fail.
        if (info != 2 && info != 3) return fail("real of {} bytes at {:#x}", 1u << info, *start);
        const std::size_t width = std::size_t{1} << info;
        if (!in_objects(pos, width)) return fail("real at {:#x} runs past the object area", *start);
        if (width == 4) return PlistValue::real(std::bit_cast<float>(host::load_be<std::uint32_t>(bytes_, pos)));
        return PlistValue::real(std::bit_cast<double>(host::load_be<std::uint64_t>(bytes_, pos)));
      }
      case 0x3:
        // A date must be marker 0x33 exactly, an 8-byte double taken as-is as the date's seconds.
        if (marker != 0x33 || !in_objects(pos, 8)) return fail("invalid date at {:#x}", *start);
        return PlistValue::date(PlistDate{std::bit_cast<double>(host::load_be<std::uint64_t>(bytes_, pos))});
      case 0x4:
      case 0x5:
      case 0x6:
        // 0x4 is data, 0x5 single-byte text and 0x6 UTF-16 text; they share length and range
        // handling.
        return read_bytes(type, info, pos, *start);
      case 0xa:
      case 0xc:  // a set reads as an array
      case 0xd:
        return read_container(type, info, pos, *start, depth);
      default:
        return fail("unsupported object marker {:#04x} at {:#x}", marker, *start);
    }
  }

  Result read_integer(std::uint64_t pos, std::uint8_t info) {
    // Widths are 2^info bytes: info 0 to 4 give 1, 2, 4, 8 and 16. `pos - 1` in errors is the
    // marker's offset.
    if (info > 4) return fail("integer of {} bytes at {:#x}", 1u << info, pos - 1);
    const std::size_t width = std::size_t{1} << info;
    if (!in_objects(pos, width)) return fail("integer at {:#x} runs past the object area", pos - 1);
    // Widths under eight bytes always hold a non-negative value: one byte 0xFF reads as 255, not
    // -1.
    if (width < 8) return PlistValue::unsigned_integer(load_be_sized(bytes_, pos, width));
    // Eight bytes are taken as signed, so FF FF FF FF FF FF FF FF reads as -1.
    if (width == 8) return PlistValue::integer(static_cast<std::int64_t>(host::load_be<std::uint64_t>(bytes_, pos)));
    // 16 bytes: written for values above INT64_MAX (high half zero) and, by
    // some writers, for negative ones (high half all ones).
    const std::uint64_t high = host::load_be<std::uint64_t>(bytes_, pos);
    const std::uint64_t low = host::load_be<std::uint64_t>(bytes_, pos + 8);
    if (high == 0) return PlistValue::unsigned_integer(low);
    // High half all ones is accepted only when the low half's top bit is set, so the 128-bit value
    // really fits in int64_t: a low half of 0xFFFFFFFFFFFFFFFF gives -1.
    if (high == ~std::uint64_t{0} && (low >> 63) == 1) return PlistValue::integer(static_cast<std::int64_t>(low));
    return fail("integer at {:#x} does not fit 64 bits", pos - 1);
  }

  Result read_bytes(std::uint8_t type, std::uint8_t info, std::uint64_t pos, std::uint64_t start) {
    std::uint64_t count = info;
    if (info == 0x0f) {
      const auto length = extended_length(pos);
      if (!length) return std::unexpected(length.error());
      count = *length;
    }
    // UTF-16 counts are in two-byte units, so the byte length is doubled with an overflow check;
    // other kinds count bytes.
    const auto length = type == 0x6 ? host::checked_mul<std::uint64_t>(count, 2) : std::optional(count);
    if (!length || !in_objects(pos, *length))
      return fail("object at {:#x} of {} units runs past the object area", start, count);
    const Bytes body = bytes_.subspan(pos, *length);
    if (type == 0x4) {
      if (auto charged = charge(0, *length); !charged) return std::unexpected(charged.error());
      return PlistValue::data(std::vector<std::byte>(body.begin(), body.end()));
    }
    std::string text;
    if (type == 0x5) {
      // Nominally ASCII; any high byte is taken as Latin-1 rather than passed
      // on as invalid UTF-8.
      for (const std::byte b : body) host::append_utf8(text, std::to_integer<char32_t>(b));
    } else {
      // The byte length is even by construction, so every unit is read whole.
      std::vector<char16_t> units(body.size() / 2);
      for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(host::load_be<std::uint16_t>(body, 2 * i));
      text = host::utf16_to_utf8(units);
    }
    // Text is charged as the UTF-8 it became, up to twice its stored size; one
    // string alone is bounded by the file.
    if (auto charged = charge(0, text.size()); !charged) return std::unexpected(charged.error());
    return PlistValue::string(std::move(text));
  }

  [[nodiscard]] std::uint64_t ref_at(std::uint64_t refs, std::uint64_t i) const {
    // Callers have already checked that the whole reference list lies in the object area, so any
    // `i` below the count is in range.
    return load_be_sized(bytes_, refs + i * ref_size_, ref_size_);
  }

  Result read_container(std::uint8_t type, std::uint8_t info, std::uint64_t pos, std::uint64_t start,
                        std::size_t depth) {
    std::uint64_t count = info;
    if (info == 0x0f) {
      const auto length = extended_length(pos);
      if (!length) return std::unexpected(length.error());
      count = *length;
    }
    // A dictionary stores two reference lists of `count` entries each, keys then values, so its
    // byte length doubles.
    const std::uint64_t lists = type == 0xd ? 2 : 1;
    const auto refs_length = host::checked_mul<std::uint64_t>(count, ref_size_ * lists);
    if (!refs_length || !in_objects(pos, *refs_length))
      return fail("container at {:#x} with {} entries runs past the object area", start, count);
    if (type != 0xd) {
      PlistArray array;
      // The reservation is capped so a large declared count does not allocate far ahead of what is
      // actually read; the vector still grows if needed.
      array.reserve(std::min<std::uint64_t>(count, 4096));
      for (std::uint64_t i = 0; i < count; ++i) {
        Result item = read_object(ref_at(pos, i), depth + 1);
        if (!item) return item;
        array.push_back(*std::move(item));
      }
      return PlistValue::array(std::move(array));
    }
    PlistDict dict;
    // The value references start right after the last key reference; the range check above covered
    // both lists.
    const std::uint64_t values = pos + count * ref_size_;
    for (std::uint64_t i = 0; i < count; ++i) {
      Result key = read_object(ref_at(pos, i), depth + 1);
      if (!key) return key;
      const std::string* key_text = key->as_string();
      // Each key is read and checked before its value; a key of any type other than string fails
      // the whole parse.
      if (key_text == nullptr) return fail("dictionary at {:#x} has a key that is not a string", start);
      Result value = read_object(ref_at(values, i), depth + 1);
      if (!value) return value;
      // The key is copied out of its value; insert keeps duplicates in file order.
      dict.insert(*key_text, *std::move(value));
    }
    return PlistValue::dict(std::move(dict));
  }

  Bytes bytes_;
  std::size_t offset_size_ = 0;
  std::size_t ref_size_ = 0;
  std::uint64_t table_ = 0;
  std::uint64_t count_ = 0;
  // A vector<bool> sized once in read(), indexed by object number.
  std::vector<bool> on_path_;  // objects being read on the current path: a repeat is a cycle
  std::uint64_t expanded_values_ = 0;
  std::uint64_t expanded_bytes_ = 0;
};

}  // namespace

// The reader's bounds checks leave allocation failure from a very large list as the remaining
// failure, turned here into an error result rather than an exception.
std::expected<PlistValue, std::string> parse_binary_plist(host::Bytes bytes) {
  try {
    return BinaryReader(bytes).read();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("binary property list too large"));
  }
}

}  // namespace vandrel::block
