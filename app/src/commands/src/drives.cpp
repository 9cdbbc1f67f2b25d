// Virtual drives: start, list and stop through the registry of running drives.
#include <fmt/format.h>

#include <algorithm>

#include "command_bodies.h"
#include "reply_json.h"
#include "source_session.h"
#include "vandrel/host/secure_zeroize.h"
#include "vandrel/host/try.h"
#include "vandrel/os/attach.h"

namespace vandrel::app {

namespace commands {

std::expected<Body, std::string> start_webdav_drive(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::optional<std::string> snapshot = VANDREL_TRY(args.optional_text("snapshot"));
  const std::uint16_t port = VANDREL_TRY(args.u16("port"));
  const bool require_auth = VANDREL_TRY(args.boolean("requireAuth"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [mounts = state->mounts(), session = std::move(session), volume_index, snapshot = std::move(snapshot), port,
          require_auth]() mutable -> BodyResult {
    // The source decides what the drive serves; the registry's refusals are
    // the answer as they stand.
    auto started = session->start_drive(*mounts, volume_index, std::move(snapshot), port, require_auth);
    if (!started) return std::unexpected(std::move(started).error());
    // The token leaves the registry here, once, in this reply and nowhere
    // else; this copy is wiped once written.
    BodyResult reply = reply_of(*started);
    host::secure_zeroize(started->token.data(), started->token.size());
    return reply;
  };
}

std::expected<Body, std::string> list_webdav_drives(const ArgReader& /*args*/, const std::shared_ptr<AppState>& state) {
  return [mounts = state->mounts()]() -> BodyResult { return reply_of(mounts->list_webdav()); };
}

std::expected<Body, std::string> stop_webdav_drive(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  std::string id = VANDREL_TRY(args.text("id"));
  // An id that names no running drive stops nothing and answers false.
  return [mounts = state->mounts(), id = std::move(id)]() -> BodyResult {
    // The system's mounts of the drive go first, while its URL is known.
    for (const drive::WebDavServerInfo& info : mounts->list_webdav())
      if (info.id == id) os::attached_mounts().detach_for(info.url);
    return bool_reply(mounts->stop_webdav(id));
  };
}

std::expected<Body, std::string> attach_webdav_os(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  std::string url = VANDREL_TRY(args.text("url"));
  std::optional<std::string> mount_point = VANDREL_TRY(args.optional_text("driveOrMountpoint"));
  std::optional<std::string> user = VANDREL_TRY(args.optional_text("username"));
  // Held wiped until released. The attach hands it to the mount tool through
  // standard input and the environment, never on a command line.
  std::optional<SecretText> token = VANDREL_TRY(args.optional_secret_text("token"));
  return [state, url = std::move(url), mount_point = std::move(mount_point), user = std::move(user),
          token = std::move(token)]() -> BodyResult {
    // Only the address of one of our own running drives is ever handed to
    // the system. An address of the wrong form is left to the service, which
    // refuses it with its own text before anything is created or run.
    const auto drives = state->mounts()->list_webdav();
    if (os::is_loopback_drive_url(url) &&
        std::ranges::none_of(drives, [&](const drive::WebDavServerInfo& info) { return info.url == url; }))
      return std::unexpected(fmt::format("No running virtual drive has the address {}.", url));
    std::optional<std::string> token_copy;
    if (token) token_copy.emplace(token->view());
    auto attached = os::attach_webdav_to_os(url, mount_point, user, token_copy, state->program_runner());
    if (token_copy) host::secure_zeroize(token_copy->data(), token_copy->capacity());
    if (!attached) return std::unexpected(std::move(attached).error());
    return reply_of(*attached);
  };
}

}  // namespace commands
}  // namespace vandrel::app
