// Opening, closing and unlocking the one open source.
#include <filesystem>
#include <system_error>

#include "command_bodies.h"
#include "mounted_source.h"
#include "raw_source.h"
#include "reply_json.h"
#include "vandrel/host/try.h"
#include "vandrel/os/attached_mounts.h"

namespace vandrel::app::commands {
namespace {

namespace fs = std::filesystem;

// An open's turn in the order of calls; finishing it (when the open is done,
// or when its body is dropped unrun) lets the next open go on.
class OpenTurn {
 public:
  explicit OpenTurn(std::shared_ptr<AppState> state)
      : state_(std::move(state)), ticket_(state_->open_queue().take_ticket()) {}
  OpenTurn(const OpenTurn&) = delete;
  OpenTurn& operator=(const OpenTurn&) = delete;
  ~OpenTurn() { finish(); }

  void wait() { state_->open_queue().wait_turn(ticket_); }
  void finish() {
    if (done_) return;
    done_ = true;
    state_->open_queue().finish(ticket_);
  }

 private:
  std::shared_ptr<AppState> state_;
  std::uint64_t ticket_;
  bool done_ = false;
};

// A folder without a regular file "Info.plist" is a mounted volume (or a
// plain folder); a sparse bundle is a folder with one.
bool is_mounted_folder(const std::string& path) {
  std::error_code error;
  if (!fs::is_directory(fs::status(path, error))) return false;
  return !fs::is_regular_file(fs::status(fs::path(path) / "Info.plist", error));
}

// An opened source ready to install, with its summary written as the reply.
struct OpenedSource {
  ActiveSession session;
  ReplyText summary;
};

// The route through the host file system: a folder, or a disk's volumes the
// system has mounted.
std::expected<OpenedSource, std::string> open_mounted(const std::string& path,
                                                      const std::optional<block::DiskDiscoveryReport>& disks) {
  auto session = MountedApfsSession::try_open_for_path(path, disks ? &*disks : nullptr);
  if (!session) return std::unexpected(std::move(session).error());
  BodyResult summary = reply_of((*session)->summary());
  if (!summary) return std::unexpected(std::move(summary).error());
  return OpenedSource{.session = std::make_shared<const MountedSource>(std::move(*session)),
                      .summary = *std::move(summary)};
}

std::expected<OpenedSource, std::string> open_raw(const std::string& path, std::optional<std::uint32_t> partition_index,
                                                  const std::optional<block::DiskDiscoveryReport>& recent_disks) {
  auto session = core::ApfsSession::open(path, partition_index);
  if (!session) {
    // A raw open that fails may still be a mounted volume; when that fails
    // too, the raw error is the one worth showing.
    auto mounted = open_mounted(path, recent_disks);
    if (!mounted) return std::unexpected(session.error().message());
    return mounted;
  }
  const core::OpenedSourceSummary summary = (*session)->summary();
  // Without its overlay the source is not opened: the one open before stays.
  auto overlay = SafeOverlay::create(summary.container.uuid);
  if (!overlay) return std::unexpected(std::move(overlay).error());
  const core::ApfsContainer& container = *(*session)->container();
  BodyResult reply = written_reply([&](JsonWriter& out) {
    out.begin_object();
    write_members(out, summary);
    // Present only when a damaged newer checkpoint was passed over.
    if (!container.skipped_checkpoints().empty()) {
      out.key("checkpointFallback");
      write_checkpoint_fallback(out, container.superblock().xid(), container.superblock().paddr,
                                container.skipped_checkpoints());
    }
    out.end_object();
  });
  if (!reply) return std::unexpected(std::move(reply).error());
  return OpenedSource{.session = std::make_shared<const RawSource>(std::move(*session), std::move(*overlay)),
                      .summary = *std::move(reply)};
}

BodyResult open_source(AppState& state, const std::string& path, std::optional<std::uint32_t> partition_index,
                       const std::optional<block::DiskDiscoveryReport>& recent_disks) {
  auto opened =
      is_mounted_folder(path) ? open_mounted(path, recent_disks) : open_raw(path, partition_index, recent_disks);
  if (!opened) return std::unexpected(std::move(opened).error());
  // The summary is complete before the slot is locked; only the swap happens
  // under the lock.
  state.install(std::move(opened->session));
  return std::move(opened->summary);
}

}  // namespace

std::expected<Body, std::string> open_apfs_source(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  std::string path = VANDREL_TRY(args.host_path("path"));
  const std::optional<std::uint32_t> partition_index = VANDREL_TRY(args.optional_u32("partitionIndex"));
  std::optional<block::DiskDiscoveryReport> recent_disks = state->recent_disk_list();
  // The turn is taken here, in the order the calls arrive, not when a worker
  // happens to start the body.
  auto turn = std::make_unique<OpenTurn>(state);
  return [state, path = std::move(path), partition_index, recent_disks = std::move(recent_disks),
          turn = std::move(turn)]() -> BodyResult {
    turn->wait();
    BodyResult result = open_source(*state, path, partition_index, recent_disks);
    turn->finish();
    return result;
  };
}

std::expected<Body, std::string> close_apfs_source(const ArgReader& /*args*/, const std::shared_ptr<AppState>& state) {
  return [state]() -> BodyResult {
    // Drives stop before the slot is touched.
    os::attached_mounts().detach_all();
    state->mounts()->stop_all();
    state->clear_session();
    return null_reply();
  };
}

std::expected<Body, std::string> unlock_apfs_volume(const ArgReader& args, const std::shared_ptr<AppState>& state) {
  const std::uint64_t volume_index = VANDREL_TRY(args.size("volumeIndex"));
  // Held as SecretText from decoding to release, so it is wiped on every path,
  // a refusal for want of a source included.
  SecretText passphrase = VANDREL_TRY(args.secret_text("passphrase"));
  ActiveSession session = VANDREL_TRY(state->clone_session());
  return [session = std::move(session), volume_index, passphrase = std::move(passphrase)]() mutable -> BodyResult {
    auto unlocked = session->unlock(volume_index, passphrase.view());
    passphrase.wipe();
    return reply_of(VANDREL_TRY(std::move(unlocked)));
  };
}

}  // namespace vandrel::app::commands
