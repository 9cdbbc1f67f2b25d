/*
 * Flattens DER-style tag-length-value bytes into a list of primitive items, descending into
 * constructed items within depth and per-level count limits. The two blob readers then pick values
 * out of that list by tag. Parsing itself never fails: a bad length ends the current level and
 * keeps what was already read, and the readers decide by which tags turned up.
 */
#include "vandrel/core/crypto/der.h"

namespace vandrel::core {
namespace {

constexpr std::size_t kMaxDepth = 16;
constexpr std::size_t kMaxItemsPerLevel = 128;
constexpr std::uint8_t kConstructed = 0x20;
constexpr std::uint8_t kWrappedKeyTag = 0x83;
constexpr std::uint8_t kIterationsTag = 0x84;
constexpr std::uint8_t kSaltTag = 0x85;
constexpr std::uint8_t kUuidTag = 0x81;
constexpr std::size_t kMinWrappedKey = 24;
constexpr std::size_t kUuidSize = 16;

// Each level counts its own list: a constructed item's children are appended
// whole, which may take the level past its limit, and then it stops.
std::vector<DerItem> parse_level(host::Bytes bytes, std::size_t depth) {
  std::vector<DerItem> items;
  if (bytes.size() < 2 || depth >= kMaxDepth) return items;
  std::size_t at = 0;
  while (bytes.size() - at >= 2 && items.size() < kMaxItemsPerLevel) {
    const auto tag = static_cast<std::uint8_t>(bytes[at]);
    const auto first = static_cast<std::uint8_t>(bytes[at + 1]);
    at += 2;
    std::size_t length = first;
    // In the long form the low seven bits count 1 to 4 big-endian length bytes, e.g. 0x82 0x01
    // 0x00 gives 256. A count of 0 or above 4 ends the level.
    if (first >= 0x80) {
      const std::size_t count = first & 0x7f;
      if (count < 1 || count > 4 || count > bytes.size() - at) return items;
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<std::uint8_t>(bytes[at + i]);
      at += count;
    }
    // Checking against the bytes left keeps every value inside the input.
    if (length > bytes.size() - at) return items;
    const host::Bytes value = bytes.subspan(at, length);
    at += length;
    // Constructed items are flattened: their primitive children join this level's list in order,
    // and the constructed tag itself is not kept.
    if ((tag & kConstructed) != 0) {
      const auto children = parse_level(value, depth + 1);
      items.insert(items.end(), children.begin(), children.end());
    } else {
      items.push_back(DerItem{.tag = tag, .value = value});
    }
  }
  return items;
}

// The first match in flattened order wins, so later items with the same tag are ignored.
std::optional<host::Bytes> first_value(const std::vector<DerItem>& items, std::uint8_t tag) {
  for (const DerItem& item : items) {
    if (item.tag == tag) return item.value;
  }
  return std::nullopt;
}

}  // namespace

std::vector<DerItem> parse_der_tlv_bounded(host::Bytes bytes, std::size_t depth) { return parse_level(bytes, depth); }

std::optional<ParsedVekBlob> parse_vek_der(host::Bytes bytes) {
  const auto items = parse_der_tlv_bounded(bytes);
  const auto wrapped = first_value(items, kWrappedKeyTag);
  // A wrapped key shorter than 24 bytes means no blob; a UUID of any size but 16 is simply left
  // out.
  if (!wrapped || wrapped->size() < kMinWrappedKey) return std::nullopt;
  ParsedVekBlob blob{.wrapped = *wrapped, .uuid = std::nullopt};
  if (const auto uuid = first_value(items, kUuidTag); uuid && uuid->size() == kUuidSize) blob.uuid = *uuid;
  return blob;
}

std::optional<ParsedKekBlob> parse_kek_der(host::Bytes bytes) {
  const auto items = parse_der_tlv_bounded(bytes);
  const auto wrapped = first_value(items, kWrappedKeyTag);
  const auto count = first_value(items, kIterationsTag);
  const auto salt = first_value(items, kSaltTag);
  if (!wrapped || !count || !salt || wrapped->size() < kMinWrappedKey || count->empty() || salt->empty())
    return std::nullopt;
  std::uint32_t iterations = 0;
  // Big-endian, e.g. the bytes 00 27 10 give 10000.
  for (const std::byte b : *count) iterations = (iterations << 8) | static_cast<std::uint8_t>(b);
  // A zero count gives no blob at all.
  if (iterations == 0) return std::nullopt;
  return ParsedKekBlob{.wrapped = *wrapped, .iterations = iterations, .salt = *salt};
}

}  // namespace vandrel::core
