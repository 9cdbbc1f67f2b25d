#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vandrel::probe {

// One probe command: its name, a usage line and its body, which gets the
// arguments after the name and returns the exit status. Errors go to stderr as
// the error's display text, with status 1.
using CommandFn = int (*)(std::span<const std::string> args);

struct CommandRegistration {
  CommandRegistration(std::string_view name, std::string_view usage, CommandFn fn);
};

// Prints the display text of an error to stderr and returns 1.
int fail(std::string_view message);

// Writes all of the bytes to standard output; false when it cannot.
[[nodiscard]] bool write_all(const std::byte* data, std::size_t length);

// Parses an unsigned decimal argument; nothing when it is not one.
[[nodiscard]] bool parse_u64(const std::string& text, std::uint64_t& out);

}  // namespace vandrel::probe

#define VANDREL_PROBE_CONCAT_(a, b) a##b
#define VANDREL_PROBE_CONCAT(a, b) VANDREL_PROBE_CONCAT_(a, b)
#define VANDREL_PROBE_COMMAND(name, usage, fn) \
  static const ::vandrel::probe::CommandRegistration VANDREL_PROBE_CONCAT(probe_command_, __COUNTER__)(name, usage, fn)
