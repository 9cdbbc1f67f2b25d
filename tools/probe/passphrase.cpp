/*
 * Keeps the passphrase file path taken from the command line and turns it into a volume unlock
 * when asked. take_passphrase_option must run first. unlock_if_asked then reads the file with raw
 * system calls, drops one trailing newline, passes the bytes to the container and wipes its own
 * buffer.
 */
#include "passphrase.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "vandrel/core/crypto/secret_bytes.h"
#include "vandrel/host/secure_zeroize.h"

namespace vandrel::probe {
namespace {

std::optional<std::string>& passphrase_file() {
  static std::optional<std::string> path;
  return path;
}

constexpr std::size_t kMaxPassphrase = 4096;

// Read with plain system calls into a buffer of our own, so no library
// buffer keeps a copy of the passphrase after it is wiped.
std::expected<core::SecretBytes, std::string> read_passphrase(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot open the passphrase file " + path);
  // Two spare bytes let an overlong file be caught instead of cut: 4097 bytes plus a newline fill
  // all 4098, trim to 4097 and fail, while 4096 plus a newline trim to 4096 and pass.
  std::array<std::byte, kMaxPassphrase + 2> text;
  std::size_t length = 0;
  bool failed = false;
  while (length < text.size()) {
    const ssize_t got = ::read(fd, text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // Only one newline is dropped; a carriage return or a second newline stays in the passphrase.
  if (length != 0 && text[length - 1] == std::byte{'\n'}) --length;
  std::expected<core::SecretBytes, std::string> out = std::unexpected("cannot read the passphrase file " + path);
  if (!failed && length <= kMaxPassphrase) out = core::SecretBytes(host::Bytes(text.data(), length));
  // The buffer is wiped whether the read succeeded or failed.
  host::secure_zeroize(text.data(), text.size());
  return out;
}

}  // namespace

bool has_passphrase_file() { return passphrase_file().has_value(); }

bool take_passphrase_option(std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--passphrase-file") continue;
    if (i + 1 == args.size()) return false;
    passphrase_file() = args[i + 1];
    // Only the first --passphrase-file and its FILE are removed; a later one stays in args.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return true;
  }
  return true;
}

std::expected<void, std::string> unlock_if_asked(core::ApfsContainer& container, std::size_t index) {
  if (!passphrase_file()) return {};
  const auto passphrase = read_passphrase(*passphrase_file());
  if (!passphrase) return std::unexpected(passphrase.error());
  const auto unlocked = container.unlock_volume(index, passphrase->span());
  if (!unlocked) return std::unexpected(unlocked.error().message());
  return {};
}

}  // namespace vandrel::probe
