#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vandrel/host/bytes.h"

namespace vandrel::block {

// Property lists: a tree of values read from the XML, binary ("bplist00") or
// old text form.
//
//   auto root = parse_plist(bytes);                 // std::expected<PlistValue, std::string>
//   if (!root) return fail("... parse failed: " + root.error());
//   const PlistDict* dict = root->as_dict();        // nullptr when the root is not a dictionary
//   const PlistValue* size = dict ? dict->find("size") : nullptr;
//   std::optional<std::uint64_t> bytes = size ? size->as_uint() : std::nullopt;
//
// Trees are also built in code:
//
//   PlistDict disk;
//   disk.insert("DeviceIdentifier", PlistValue::string("disk4"));
//   disk.insert("Size", PlistValue::unsigned_integer(500107862016));
//   PlistValue root = PlistValue::dict(std::move(disk));

class PlistValue;

// A dictionary that keeps the document's order of keys. A key that appears
// twice in a document is stored twice; `find` gives the first.
class PlistDict {
 public:
  using Entry = std::pair<std::string, PlistValue>;

  // The value of the first entry with that key, or nullptr.
  [[nodiscard]] const PlistValue* find(std::string_view key) const;
  [[nodiscard]] PlistValue* find(std::string_view key);
  // Appends an entry (no check for an existing key).
  void insert(std::string key, PlistValue value);

  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;

  friend bool operator==(const PlistDict&, const PlistDict&);

 private:
  std::vector<Entry> entries_;
};

using PlistArray = std::vector<PlistValue>;

// An integer kept exactly: any value from INT64_MIN to UINT64_MAX. A negative
// value stays negative; a value above INT64_MAX stays exact as unsigned.
class PlistInteger {
 public:
  [[nodiscard]] static constexpr PlistInteger from_signed(std::int64_t value) {
    return PlistInteger(static_cast<std::uint64_t>(value), value < 0);
  }
  [[nodiscard]] static constexpr PlistInteger from_unsigned(std::uint64_t value) { return PlistInteger(value, false); }

  [[nodiscard]] constexpr bool is_negative() const { return negative_; }
  // The value as signed, or nothing when it is above INT64_MAX.
  [[nodiscard]] std::optional<std::int64_t> as_signed() const;
  // The value as unsigned, or nothing when it is negative.
  [[nodiscard]] std::optional<std::uint64_t> as_unsigned() const;

  friend constexpr bool operator==(const PlistInteger&, const PlistInteger&) = default;

 private:
  constexpr PlistInteger(std::uint64_t bits, bool negative) : bits_(bits), negative_(negative) {}
  std::uint64_t bits_;  // two's complement when negative_
  bool negative_;
};

// A point in time as seconds since 2001-01-01T00:00:00Z, the form's own epoch.
struct PlistDate {
  double seconds_since_2001 = 0;
  friend bool operator==(const PlistDate&, const PlistDate&) = default;
};

enum class PlistKind { dict, array, string, integer, real, boolean, date, data };

class PlistValue {
 public:
  [[nodiscard]] static PlistValue dict(PlistDict value) { return PlistValue(Storage(std::move(value))); }
  [[nodiscard]] static PlistValue array(PlistArray value) { return PlistValue(Storage(std::move(value))); }
  [[nodiscard]] static PlistValue string(std::string value) { return PlistValue(Storage(std::move(value))); }
  [[nodiscard]] static PlistValue integer(std::int64_t value) { return PlistValue(PlistInteger::from_signed(value)); }
  [[nodiscard]] static PlistValue unsigned_integer(std::uint64_t value) {
    return PlistValue(PlistInteger::from_unsigned(value));
  }
  [[nodiscard]] static PlistValue integer(PlistInteger value) { return PlistValue(Storage(value)); }
  [[nodiscard]] static PlistValue real(double value) { return PlistValue(Storage(value)); }
  [[nodiscard]] static PlistValue boolean(bool value) { return PlistValue(Storage(value)); }
  [[nodiscard]] static PlistValue date(PlistDate value) { return PlistValue(Storage(value)); }
  [[nodiscard]] static PlistValue data(std::vector<std::byte> value) { return PlistValue(Storage(std::move(value))); }

  [[nodiscard]] PlistKind kind() const { return static_cast<PlistKind>(value_.index()); }

  // Typed views: a pointer or value when the value has that kind, else
  // nullptr or nothing. No conversion between kinds is made.
  [[nodiscard]] const PlistDict* as_dict() const { return std::get_if<PlistDict>(&value_); }
  [[nodiscard]] PlistDict* as_dict() { return std::get_if<PlistDict>(&value_); }
  [[nodiscard]] const PlistArray* as_array() const { return std::get_if<PlistArray>(&value_); }
  [[nodiscard]] PlistArray* as_array() { return std::get_if<PlistArray>(&value_); }
  [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&value_); }
  [[nodiscard]] const std::vector<std::byte>* as_data() const { return std::get_if<std::vector<std::byte>>(&value_); }
  [[nodiscard]] std::optional<PlistInteger> as_integer() const;
  // An integer that fits int64 / uint64 (a negative one never fits uint64).
  [[nodiscard]] std::optional<std::int64_t> as_int() const;
  [[nodiscard]] std::optional<std::uint64_t> as_uint() const;
  [[nodiscard]] std::optional<double> as_real() const;
  [[nodiscard]] std::optional<bool> as_bool() const;
  [[nodiscard]] std::optional<PlistDate> as_date() const;

  friend bool operator==(const PlistValue&, const PlistValue&) = default;

 private:
  // Alternatives in the order of PlistKind.
  using Storage =
      std::variant<PlistDict, PlistArray, std::string, PlistInteger, double, bool, PlistDate, std::vector<std::byte>>;
  explicit PlistValue(Storage value) : value_(std::move(value)) {}
  explicit PlistValue(PlistInteger value) : value_(value) {}

  Storage value_;
};

// Defined here, where PlistValue is complete.
inline std::size_t PlistDict::size() const { return entries_.size(); }
inline bool PlistDict::empty() const { return entries_.empty(); }

// Nesting deeper than this is refused by every form: it bounds the recursion
// of the readers and of code that walks a tree.
inline constexpr std::size_t kMaxPlistDepth = 512;

// Parses a property list in any of the three forms, chosen by content: a
// "bplist00" header is binary; "<?xml", "<plist" or "<!" (after an optional
// UTF-8 byte-order mark and white space) is XML; anything else is the old
// text form. The message of a failure is plain English without a prefix,
// meant to follow the caller's own ("... parse failed: {}").
//
// XML is read without loading any DTD or external resource; only the five
// predefined entities and numeric character references are expanded. <data>
// is strict Base64 with white space allowed anywhere in it. Binary lists have
// every offset, count and object reference checked; a reference cycle, nesting
// beyond kMaxPlistDepth or a tree that expands beyond a fixed budget through
// shared objects is an error. The text form reads quoted and bare strings,
// <hex data>, ( arrays ), { dictionaries; } and the typed <*I..>, <*R..>,
// <*B..>, <*D..> values; bare words are strings.
[[nodiscard]] std::expected<PlistValue, std::string> parse_plist(host::Bytes bytes);

// The same for one specific form.
[[nodiscard]] std::expected<PlistValue, std::string> parse_xml_plist(host::Bytes bytes);
[[nodiscard]] std::expected<PlistValue, std::string> parse_binary_plist(host::Bytes bytes);
[[nodiscard]] std::expected<PlistValue, std::string> parse_text_plist(host::Bytes bytes);

}  // namespace vandrel::block
