// vprobe serve: a read-only drive over one volume of SOURCE (or, with --dir,
// over a host folder) until SIGINT or SIGTERM, for the shell tests that drive
// real WebDAV clients against it. Prints "URL TOKEN" on one line once serving.
#include <signal.h>

#include <cstdio>

#include "passphrase.h"
#include "probe.h"
#include "vandrel/core/volume/session.h"
#include "vandrel/drive/webdav_server.h"

namespace vandrel::probe {
namespace {

int serve_command(std::span<const std::string> args) {
  constexpr std::string_view kUsage =
      "usage: vprobe serve SOURCE VOLUME [--port N] [--auth] [--snapshot NAME] [--passphrase-file FILE] | serve --dir "
      "FOLDER [--port N] [--auth]";
  if (args.size() < 2) return fail(kUsage);
  std::uint64_t port = 0;
  bool auth = false;
  std::optional<std::string> snapshot;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--port" && i + 1 < args.size() && parse_u64(args[i + 1], port) && port <= 65535) {
      ++i;
    } else if (args[i] == "--auth") {
      auth = true;
    } else if (args[i] == "--snapshot" && i + 1 < args.size()) {
      snapshot = args[++i];
    } else {
      return fail(kUsage);
    }
  }
  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  drive::MountManager manager;
  drive::MountResult<drive::StartedDrive> started = std::unexpected(std::string());
  if (args[0] == "--dir") {
    started = manager.start_webdav_host_dir(args[1], 0, "Folder", static_cast<std::uint16_t>(port), auth);
  } else {
    std::uint64_t index = 0;
    if (!parse_u64(args[1], index)) return fail(kUsage);
    auto session = core::ApfsSession::open(args[0]);
    if (!session) return fail(session.error().message());
    if (auto unlocked = unlock_if_asked(*(*session)->container(), index); !unlocked) return fail(unlocked.error());
    started = manager.start_webdav((*session)->container(), index, snapshot, static_cast<std::uint16_t>(port), auth);
  }
  if (!started) return fail(started.error());
  std::printf("%s %s\n", started->info.url.c_str(), started->token.c_str());
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  manager.stop_all();
  return 0;
}

}  // namespace

VANDREL_PROBE_COMMAND("serve",
                      "serve SOURCE VOLUME [--port N] [--auth] [--snapshot NAME] [--passphrase-file FILE] | serve "
                      "--dir FOLDER [--port N] [--auth]",
                      serve_command);

}  // namespace vandrel::probe
