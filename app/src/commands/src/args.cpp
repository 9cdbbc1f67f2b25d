/*
 * Implements ArgReader's getters on two lookups. required fails on a missing key, while optional
 * treats a missing or null key as not given. The typed getters then check the value's kind,
 * convert it and answer either the value or a text built by invalid(). Numbers are converted from
 * the token as written, so form and range are checked in one place, unsigned_value. A wrong value
 * is named by its kind, and by its value for numbers and booleans; a string is never echoed.
 */
#include "args.h"

#include <fmt/format.h>

#include <charconv>

#include "vandrel/host/try.h"

namespace vandrel::app {
namespace {

std::string describe(const ArgValue& value) {
  switch (value.kind) {
    case ArgValue::Kind::null:
      return "null";
    case ArgValue::Kind::boolean:
      return value.boolean ? "the boolean true" : "the boolean false";
    case ArgValue::Kind::number:
      return fmt::format("the number {}", value.text.view());
    case ArgValue::Kind::string:
      return "a string";  // never echoed: it may be a secret
    case ArgValue::Kind::array:
      return "an array";
    case ArgValue::Kind::object:
      return "an object";
  }
  // Every named kind returns inside the switch; this return covers a kind value outside the
  // enumerators.
  return "a value";
}

std::string integer_range(std::uint64_t max) { return fmt::format("an integer from 0 to {}", max); }

}  // namespace

ArgReader::ArgReader(std::string_view command, std::optional<std::string_view> json) : command_(command) {
  if (!json) {
    bytes_payload_ = true;
    return;
  }
  auto parsed = parse_arg_json(*json);
  // A text that fails to parse, or that is not an object (such as "[1]" or "5"), leaves root_
  // empty. Every key then reads as missing, and the call does not fail here.
  if (parsed && parsed->kind == ArgValue::Kind::object) root_ = std::move(parsed);
}

std::string ArgReader::invalid(std::string_view key, std::string_view what) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, what);
}

std::string ArgReader::mismatch(std::string_view key, const ArgValue& value, std::string_view expected) const {
  return invalid(key, fmt::format("expected {}, found {}", expected, describe(value)));
}

ArgReader::Result<const ArgValue*> ArgReader::required(std::string_view key) const {
  // With a bytes payload even an optional key is an error, so a command that reads any key cannot
  // run on bytes.
  if (bytes_payload_)
    return std::unexpected(invalid(
        key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  const ArgValue* value = root_ ? root_->find(key) : nullptr;
  if (!value) return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return value;
}

ArgReader::Result<const ArgValue*> ArgReader::optional(std::string_view key) const {
  // Delegating to required gives both lookups the same bytes-payload text.
  if (bytes_payload_) return required(key);
  const ArgValue* value = root_ ? root_->find(key) : nullptr;
  // {"limit": null} answers nullptr, just as a missing "limit" would.
  if (!value || value->kind == ArgValue::Kind::null) return nullptr;
  return value;
}

ArgReader::Result<std::uint64_t> ArgReader::unsigned_value(std::string_view key, const ArgValue& value,
                                                           std::uint64_t max) const {
  if (value.kind != ArgValue::Kind::number) return std::unexpected(mismatch(key, value, integer_range(max)));
  const std::string_view digits = value.text.view();
  std::uint64_t number = 0;
  // Only plain digits are taken. "1e3" stops after the "1", "-1" parses no digit at all, and
  // "18446744073709551616" overflows; all three are refused.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // A sign, a fraction, an exponent or too many digits all leave characters
  // unread or overflow.
  if (error != std::errc{} || end != digits.data() + digits.size() || number > max)
    return std::unexpected(mismatch(key, value, integer_range(max)));
  return number;
}

ArgReader::Result<std::uint64_t> ArgReader::unsigned_int(std::string_view key, std::uint64_t max) const {
  const ArgValue* value = VANDREL_TRY(required(key));
  return unsigned_value(key, *value, max);
}

ArgReader::Result<std::optional<std::uint64_t>> ArgReader::optional_unsigned(std::string_view key,
                                                                             std::uint64_t max) const {
  const ArgValue* value = VANDREL_TRY(optional(key));
  if (!value) return std::nullopt;
  const std::uint64_t number = VANDREL_TRY(unsigned_value(key, *value, max));
  return number;
}

ArgReader::Result<std::uint32_t> ArgReader::u32(std::string_view key) const {
  const std::uint64_t number = VANDREL_TRY(unsigned_int(key, UINT32_MAX));
  // The cast cannot truncate, since unsigned_int already limited the value to UINT32_MAX.
  return static_cast<std::uint32_t>(number);
}

ArgReader::Result<std::uint16_t> ArgReader::u16(std::string_view key) const {
  const std::uint64_t number = VANDREL_TRY(unsigned_int(key, UINT16_MAX));
  return static_cast<std::uint16_t>(number);
}

ArgReader::Result<std::optional<std::uint64_t>> ArgReader::optional_u64(std::string_view key) const {
  return optional_unsigned(key, UINT64_MAX);
}

ArgReader::Result<std::optional<std::uint32_t>> ArgReader::optional_u32(std::string_view key) const {
  const std::optional<std::uint64_t> number = VANDREL_TRY(optional_unsigned(key, UINT32_MAX));
  if (!number) return std::nullopt;
  // The cast cannot truncate, since the value was already limited to UINT32_MAX.
  return static_cast<std::uint32_t>(*number);
}

ArgReader::Result<bool> ArgReader::boolean(std::string_view key) const {
  const ArgValue* value = VANDREL_TRY(required(key));
  if (value->kind != ArgValue::Kind::boolean) return std::unexpected(mismatch(key, *value, "a boolean"));
  return value->boolean;
}

ArgReader::Result<std::optional<bool>> ArgReader::optional_bool(std::string_view key) const {
  const ArgValue* value = VANDREL_TRY(optional(key));
  if (!value) return std::nullopt;
  if (value->kind != ArgValue::Kind::boolean) return std::unexpected(mismatch(key, *value, "a boolean"));
  return value->boolean;
}

ArgReader::Result<SecretText> ArgReader::secret_text(std::string_view key) const {
  const ArgValue* value = VANDREL_TRY(required(key));
  if (value->kind != ArgValue::Kind::string) return std::unexpected(mismatch(key, *value, "a string"));
  return value->text;
}

ArgReader::Result<std::optional<SecretText>> ArgReader::optional_secret_text(std::string_view key) const {
  const ArgValue* value = VANDREL_TRY(optional(key));
  if (!value) return std::nullopt;
  if (value->kind != ArgValue::Kind::string) return std::unexpected(mismatch(key, *value, "a string"));
  return value->text;
}

ArgReader::Result<std::string> ArgReader::text(std::string_view key) const {
  const ArgValue* value = VANDREL_TRY(required(key));
  if (value->kind != ArgValue::Kind::string) return std::unexpected(mismatch(key, *value, "a string"));
  // Hands out a plain std::string rather than a SecretText; passphrases are read through
  // secret_text instead.
  return std::string(value->text.view());
}

ArgReader::Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  const ArgValue* value = VANDREL_TRY(optional(key));
  if (!value) return std::nullopt;
  if (value->kind != ArgValue::Kind::string) return std::unexpected(mismatch(key, *value, "a string"));
  return std::string(value->text.view());
}

ArgReader::Result<std::vector<std::string>> ArgReader::text_list(std::string_view key) const {
  const ArgValue* value = VANDREL_TRY(required(key));
  // The wrong lambda names the whole value's kind. An element of the wrong kind gets its own text
  // instead: ["a", 3] gives "expected an array of strings, found the number 3 in it".
  const auto wrong = [&] { return std::unexpected(mismatch(key, *value, "an array of strings")); };
  if (value->kind != ArgValue::Kind::array) return wrong();
  std::vector<std::string> texts;
  texts.reserve(value->items.size());
  for (const ArgValue& item : value->items) {
    if (item.kind != ArgValue::Kind::string)
      return std::unexpected(invalid(key, fmt::format("expected an array of strings, found {} in it", describe(item))));
    texts.emplace_back(item.text.view());
  }
  return texts;
}

namespace {
constexpr std::string_view kNulInHostPath = "a host path cannot contain a NUL character";
}

ArgReader::Result<std::string> ArgReader::host_path(std::string_view key) const {
  std::string path = VANDREL_TRY(text(key));
  if (path.find('\0') != std::string::npos) return std::unexpected(invalid(key, kNulInHostPath));
  return path;
}

ArgReader::Result<std::vector<std::string>> ArgReader::host_path_list(std::string_view key) const {
  std::vector<std::string> paths = VANDREL_TRY(text_list(key));
  for (const std::string& path : paths)
    if (path.find('\0') != std::string::npos) return std::unexpected(invalid(key, kNulInHostPath));
  return paths;
}

}  // namespace vandrel::app
