// The operating system's helpers: ejecting an external disk, cloning a source
// into an image file and writing the portable access kit. None of them looks
// at the open source; each hands its arguments to its service as received and
// answers the service's reply or error text unchanged.
#include <utility>

#include "command_bodies.h"
#include "reply_json.h"
#include "source_session.h"
#include "vandrel/host/try.h"
#include "vandrel/os/image_clone.h"
#include "vandrel/os/portable_kit.h"
#include "vandrel/os/safe_eject.h"

namespace vandrel::app::commands {
std::expected<Body, std::string> safe_eject_physical_disk(const ArgReader& args,
                                                          const std::shared_ptr<AppState>& state) {
  std::string device = VANDREL_TRY(args.host_path("devicePath"));
  // The guard checks the target against a discovery of its own, never the
  // cached disk list, which may be older than the disk now plugged in.
  return [state, device = std::move(device)]() -> BodyResult {
    auto ejected =
        os::safe_eject_disk(device, [&state] { return state->discover_uncached(); }, state->program_runner());
    if (!ejected) return std::unexpected(std::move(ejected).error());
    return text_reply(*ejected);
  };
}

std::expected<Body, std::string> clone_apfs_image(const ArgReader& args, const std::shared_ptr<AppState>& /*state*/) {
  std::string source = VANDREL_TRY(args.host_path("sourcePath"));
  std::string destination = VANDREL_TRY(args.host_path("destPath"));
  const bool with_digest = VANDREL_TRY(args.boolean("verifySha256"));
  // The source is opened afresh by the block layer, whatever is open in the
  // application, and copied to its end: there is no cancelling a clone.
  return [source = std::move(source), destination = std::move(destination), with_digest]() -> BodyResult {
    auto cloned = os::clone_raw_image(source, destination, with_digest);
    if (!cloned) return std::unexpected(std::move(cloned).error());
    return reply_of(*cloned);
  };
}

std::expected<Body, std::string> create_portable_access_kit(const ArgReader& args,
                                                            const std::shared_ptr<AppState>& /*state*/) {
  std::string destination = VANDREL_TRY(args.host_path("destDir"));
  return [destination = std::move(destination)]() -> BodyResult {
    auto written = os::generate_portable_kit(destination);
    if (!written) return std::unexpected(std::move(written).error());
    return reply_of(*written);
  };
}

}  // namespace vandrel::app::commands

namespace vandrel::app::commands {

std::expected<Body, std::string> open_apfs_entry_in_os(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  std::string path = VANDREL_TRY(args.text("path"));
  const bool reveal_only = VANDREL_TRY(args.boolean("revealOnly"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, path = std::move(path), reveal_only,
          opener = state->desktop_opener()]() -> BodyResult {
    VANDREL_TRY_VOID(session->open_in_os(volume_index, path, reveal_only, opener));
    return null_reply();
  };
}

}  // namespace vandrel::app::commands
