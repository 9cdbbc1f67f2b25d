#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arg_json.h"
#include "secret_text.h"

namespace vandrel::app {

// Decodes the arguments of one call, key by key, in the order its command
// asks for them. Each getter answers the value or the invalid-argument text
// "invalid args `{key}` for command `{command}`: {what was wrong}". A payload
// that is not a JSON object has no keys; a bytes payload has none either, and
// says so.
class ArgReader {
 public:
  // `json` is nothing for a call whose payload was raw bytes.
  ArgReader(std::string_view command, std::optional<std::string_view> json);

  template <typename T>
  using Result = std::expected<T, std::string>;

  [[nodiscard]] Result<std::uint64_t> size(std::string_view key) const { return unsigned_int(key, UINT64_MAX); }
  [[nodiscard]] Result<std::uint32_t> u32(std::string_view key) const;
  [[nodiscard]] Result<std::uint16_t> u16(std::string_view key) const;
  [[nodiscard]] Result<bool> boolean(std::string_view key) const;
  [[nodiscard]] Result<std::string> text(std::string_view key) const;
  // A text that must not linger: handed out as SecretText.
  [[nodiscard]] Result<SecretText> secret_text(std::string_view key) const;
  // A path of the host file system: a NUL would cut it short at the system
  // call and name another file, so it is refused.
  [[nodiscard]] Result<std::string> host_path(std::string_view key) const;
  [[nodiscard]] Result<std::vector<std::string>> host_path_list(std::string_view key) const;
  [[nodiscard]] Result<std::vector<std::string>> text_list(std::string_view key) const;

  // Absent and null both mean "not given".
  [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view key) const;
  [[nodiscard]] Result<std::optional<SecretText>> optional_secret_text(std::string_view key) const;
  [[nodiscard]] Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  [[nodiscard]] Result<std::optional<std::uint64_t>> optional_size(std::string_view key) const {
    return optional_u64(key);
  }
  [[nodiscard]] Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  [[nodiscard]] Result<std::optional<bool>> optional_bool(std::string_view key) const;

 private:
  [[nodiscard]] Result<const ArgValue*> required(std::string_view key) const;
  [[nodiscard]] Result<const ArgValue*> optional(std::string_view key) const;
  [[nodiscard]] Result<std::uint64_t> unsigned_int(std::string_view key, std::uint64_t max) const;
  [[nodiscard]] Result<std::optional<std::uint64_t>> optional_unsigned(std::string_view key, std::uint64_t max) const;
  [[nodiscard]] Result<std::uint64_t> unsigned_value(std::string_view key, const ArgValue& value,
                                                     std::uint64_t max) const;
  [[nodiscard]] std::string invalid(std::string_view key, std::string_view what) const;
  [[nodiscard]] std::string mismatch(std::string_view key, const ArgValue& value, std::string_view expected) const;

  std::string command_;
  bool bytes_payload_ = false;
  std::optional<ArgValue> root_;  // only when the payload is a JSON object
};

}  // namespace vandrel::app
