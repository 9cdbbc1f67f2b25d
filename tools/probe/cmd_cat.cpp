// vprobe cat: a file's whole content (decompressed, decrypted) on stdout,
// streamed in pieces; several files one after another. An encrypted volume's
// key may be given in hex in the environment variable VANDREL_PROBE_VOLUME_KEY
// (never on the command line, where other users could read it).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "apfs_source.h"
#include "passphrase.h"
#include "probe.h"
#include "vandrel/core/format/file_kind.h"
#include "vandrel/core/volume/session.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/host/secure_zeroize.h"

namespace vandrel::probe {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key from the environment, if set: 64 or 128 hex digits.
std::expected<std::optional<core::VolumeCryptoKey>, std::string> key_from_environment() {
  const char* text = std::getenv("VANDREL_PROBE_VOLUME_KEY");
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view hex(text);
  if (hex.size() % 2 != 0 || hex.size() / 2 > 64) return std::unexpected("VANDREL_PROBE_VOLUME_KEY is not a hex key");
  std::array<std::byte, 64> raw{};
  const std::size_t length = hex.size() / 2;
  for (std::size_t i = 0; i < length; ++i) {
    const int high = hex_digit(hex[2 * i]);
    const int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      host::secure_zeroize(raw.data(), raw.size());
      return std::unexpected("VANDREL_PROBE_VOLUME_KEY is not a hex key");
    }
    raw[i] = std::byte{static_cast<unsigned char>(high * 16 + low)};
  }
  auto key = core::VolumeCryptoKey::from_bytes(std::span(raw.data(), length));
  host::secure_zeroize(raw.data(), raw.size());
  if (!key) return std::unexpected(key.error().message());
  return std::optional<core::VolumeCryptoKey>(*std::move(key));
}

int cat_command(std::span<const std::string> args) {
  std::uint64_t index = 0;
  const auto parsed = parse_volume_args(args);
  if (!parsed || parsed->positional.size() < 3 || !parse_u64(parsed->positional[1], index))
    return fail("usage: vprobe cat SOURCE VOLUME PATH... [--snapshot NAME]");
  const auto& positional = parsed->positional;
  auto key = key_from_environment();
  if (!key) return fail(key.error());
  auto session = core::ApfsSession::open(positional[0]);
  if (!session) return fail(session.error().message());
  const auto& container = (*session)->container();
  if (*key && index < container->volumes().size())
    container->store_volume_key(container->volumes()[index].superblock.uuid, **std::move(key));
  if (auto unlocked = unlock_if_asked(*container, index); !unlocked) return fail(unlocked.error());
  auto live = container->open_volume(index);
  if (!live) return fail(live.error().message());
  const auto volume = view_at(*std::move(live), parsed->snapshot);
  if (!volume) return fail(volume.error());
  // Several files follow one another, as cat joins them; the first that
  // cannot be read ends the output with its error.
  for (const auto& wanted : std::span(positional).subspan(2)) {
    const auto resolved = (*volume)->resolve_path(wanted);
    if (!resolved) return fail(resolved.error().message());
    const auto& [inode, path] = *resolved;
    if (core::file_kind_from_mode(inode.mode) != core::FileKind::file)
      return fail(core::ApfsError::not_a_file(path).message());
    bool write_failed = false;
    const auto streamed = (*volume)->data().stream_inode(inode, [&](host::Bytes piece) {
      write_failed = !write_all(piece.data(), piece.size());
      return !write_failed;
    });
    if (write_failed) return fail("cannot write to standard output");
    if (!streamed) return fail(streamed.error().message());
  }
  return 0;
}

}  // namespace

VANDREL_PROBE_COMMAND("cat",
                      "cat SOURCE VOLUME PATH... [--snapshot NAME] [--passphrase-file FILE]  (or the volume key as hex "
                      "in VANDREL_PROBE_VOLUME_KEY)",
                      cat_command);

}  // namespace vandrel::probe
