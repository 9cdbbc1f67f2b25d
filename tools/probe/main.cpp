/*
 * Dispatches vprobe's subcommands. Each command file registers a name, a usage line and a function
 * through VANDREL_PROBE_COMMAND, before main runs. main looks up the first argument, removes the
 * passphrase option and passes the remaining arguments to the command.
 */
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "passphrase.h"
#include "probe.h"

namespace vandrel::probe {
namespace {

struct Command {
  std::string usage;
  CommandFn fn;
};

std::map<std::string, Command, std::less<>>& registry() {
  // The static inside the function is built on first use, so registrations from other files'
  // static initializers work in any order.
  static std::map<std::string, Command, std::less<>> commands;
  return commands;
}

int usage() {
  std::fputs("usage: vprobe COMMAND ARGS...\n", stderr);
  for (const auto& [name, command] : registry()) std::fprintf(stderr, "  vprobe %s\n", command.usage.c_str());
  std::fputs("volume commands (ls, stat, walk, cat) unlock an encrypted volume with --passphrase-file FILE\n", stderr);
  return 2;
}

}  // namespace

CommandRegistration::CommandRegistration(std::string_view name, std::string_view usage_line, CommandFn fn) {
  // emplace keeps the first registration of a name; a later duplicate is ignored.
  registry().emplace(std::string(name), Command{std::string(usage_line), fn});
}

int fail(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  return 1;
}

bool write_all(const std::byte* data, std::size_t length) {
  while (length > 0) {
    const ssize_t wrote = ::write(STDOUT_FILENO, data, length);
    // An interrupted write is retried, and a partial write moves the pointer on. A zero-byte or
    // failed write gives false.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    length -= static_cast<std::size_t>(wrote);
  }
  return true;
}

bool parse_u64(const std::string& text, std::uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

}  // namespace vandrel::probe

int main(int argc, char** argv) {
  using namespace vandrel::probe;
  if (argc < 2) return usage();
  const auto found = registry().find(std::string_view(argv[1]));
  if (found == registry().end()) return usage();
  std::vector<std::string> args(argv + 2, argv + argc);
  // This runs before dispatch, so every command gets its arguments without the option and its
  // FILE.
  if (!take_passphrase_option(args)) return fail("--passphrase-file needs a FILE");
  return found->second.fn(args);
}
