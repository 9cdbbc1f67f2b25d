// libFuzzer target: the reader of a command's argument JSON, checked against
// an independent JSON reader. Every text it accepts is valid JSON; every valid
// JSON text within its nesting limit is accepted; a repeated key finds its
// last member.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "arg_json.h"
#include "vandrel/testing/json_depth.h"

namespace {

// Well inside the reader's limit of 64 levels, so that counting levels one
// way or the other never matters here.
constexpr int kSurelyShallow = 60;

enum class Verdict { valid, invalid, unknown };

// The other reader's verdict. It refuses a number beyond the range of a
// double, which the grammar allows and the argument reader keeps as written:
// such a text is not judged.
Verdict other_verdict(std::string_view text) {
  // A NUL byte is never valid JSON; the other reader takes it for the end.
  if (text.find('\0') != std::string_view::npos) return Verdict::invalid;
  try {
    static_cast<void>(nlohmann::json::parse(text));
    return Verdict::valid;
  } catch (const nlohmann::json::exception& error) {
    return std::string_view(error.what()).find("number overflow") == std::string_view::npos ? Verdict::invalid
                                                                                            : Verdict::unknown;
  }
}

void check_members(const vandrel::app::ArgValue& value) {
  using Kind = vandrel::app::ArgValue::Kind;
  if (value.kind == Kind::object) {
    for (const auto& member : value.members) {
      const vandrel::app::ArgValue* found = value.find(member.key.view());
      const auto last = std::find_if(value.members.rbegin(), value.members.rend(),
                                     [&](const auto& m) { return m.key.view() == member.key.view(); });
      if (found != &last->value) std::abort();
      check_members(member.value);
    }
  }
  for (const auto& item : value.items) check_members(item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = vandrel::app::parse_arg_json(text);
  const Verdict other = other_verdict(text);
  if (parsed && other == Verdict::invalid) std::abort();
  if (!parsed && other == Verdict::valid && vandrel::testing::json_nesting_depth(text) <= kSurelyShallow) std::abort();
  if (parsed) check_members(*parsed);
  return 0;
}
