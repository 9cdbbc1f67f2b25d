// Starting and stopping drives, the accept loop, and the registry.
#include "vandrel/drive/webdav_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "vandrel/core/volume/volume.h"
#include "vandrel/host/os_error.h"
#include "vandrel/host/secure_zeroize.h"
#include "vandrel/host/try.h"
#include "vandrel/drive/connection_workers.h"
#include "vandrel/drive/drive_credential.h"
#include "vandrel/drive/http_wire.h"
#include "vandrel/drive/webdav_handler.h"

namespace vandrel::drive {
namespace {

constexpr std::chrono::milliseconds kAcceptRetryPause{50};
constexpr int kListenBacklog = 128;
// Folder listings of a volume that a drive holds at once; the others wait.
constexpr std::ptrdiff_t kListingsAtOnce = 2;
// The connection threads' stacks: a request needs little, and a small stack
// keeps 32 threads per drive cheap in address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kConnectionStackBytes = std::size_t{8} << 20;
#else
constexpr std::size_t kConnectionStackBytes = std::size_t{1} << 20;
#endif

// Linux keeps at most 15 bytes of a thread's name.
void name_this_thread(const std::string& name) { ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str()); }

void set_socket_timeout(int socket, int option, std::chrono::seconds time) {
  const timeval value{.tv_sec = static_cast<time_t>(time.count()), .tv_usec = 0};
  (void)::setsockopt(socket, SOL_SOCKET, option, &value, sizeof value);
}

// Refuses a connection beyond the limit at once. What the client already
// sent is dropped first, so the close is not a reset that could hide the
// answer; the accept thread never waits for the client here.
void refuse_busy(host::UniqueFd connection) {
  (void)write_simple_response(connection.get(), "503 Service Unavailable", {}, "Too many concurrent connections");
  ::shutdown(connection.get(), SHUT_WR);
  char sink[4096];
  while (::recv(connection.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

// What every connection of a drive is served with, shared by its threads;
// each keeps its share until its last connection has finished, so a stopped
// drive's answers in progress still have their source.
struct DriveContext {
  WebDavSource source;
  bool require_auth = false;
  CredentialDigest digest{};
  std::uint16_t port = 0;
};

struct AcceptContext {
  int listener = -1;  // owned by the handle, which joins this thread before closing it
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<ConnectionSet> connections;
  std::shared_ptr<ConnectionWorkers> workers;
  std::uint16_t port = 0;
};

// One accepted connection: admitted and queued for a connection thread, or
// refused with 503 when every slot is taken.
void take_connection(const AcceptContext& context, host::UniqueFd connection) {
  auto slot = context.connections->admit(connection);
  if (!slot) return refuse_busy(std::move(connection));
  // Answers are written whole or in large pieces; small ones must not wait
  // for the client's delayed acknowledgement.
  const int on = 1;
  (void)::setsockopt(slot->socket(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  set_socket_timeout(slot->socket(), SO_RCVTIMEO, std::chrono::seconds{10});
  set_socket_timeout(slot->socket(), SO_SNDTIMEO, std::chrono::seconds{30});
  (void)context.workers->submit(*std::move(slot));  // refused only after a stop: the connection is closed
}

void run_accept_loop(AcceptContext context) {
  name_this_thread(fmt::format("webdav-{}", context.port));
  while (!context.stop->load()) {
    const int accepted = ::accept4(context.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (context.stop->load()) break;
      std::this_thread::sleep_for(kAcceptRetryPause);
      continue;
    }
    host::UniqueFd connection(accepted);
    if (context.stop->load()) break;
    try {
      take_connection(context, std::move(connection));
    } catch (...) {
      // Out of memory while admitting: this connection is closed, the drive
      // goes on with the next one.
      std::this_thread::sleep_for(kAcceptRetryPause);
    }
  }
}

MountResult<host::UniqueFd> bind_listener(std::uint16_t port) {
  const auto bind_error = [port](int error) {
    return std::unexpected(
        fmt::format("Failed to bind localhost WebDAV port {}: {}", port, host::os_error_text(error)));
  };
  host::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return bind_error(errno);
  // Lets a restarted drive take the port back while old connections of a
  // stopped one linger in TIME_WAIT; a second live listener still fails.
  const int on = 1;
  if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return bind_error(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), kListenBacklog) != 0)
    return bind_error(errno);
  return listener;
}

}  // namespace

MountResult<std::unique_ptr<WebDavHandle>> WebDavHandle::start(std::shared_ptr<core::ApfsContainer> container,
                                                               std::uint64_t volume_index,
                                                               std::optional<std::string> snapshot_name,
                                                               std::uint16_t port, bool require_auth) {
  WebDavSource::Apfs apfs{.container = std::move(container),
                          .volume_index = volume_index,
                          .snapshot_name = std::nullopt,
                          .cache = std::make_shared<InlineContentCache>(),
                          .listings = std::make_shared<std::counting_semaphore<>>(kListingsAtOnce)};
  const auto view = apfs.container->open_volume(static_cast<std::size_t>(volume_index));
  if (!view) return std::unexpected(view.error().message());
  if ((*view)->is_locked())
    return std::unexpected("Volume is encrypted and locked. Unlock it before starting Virtual Drive.");
  std::string name = (*view)->superblock().name;
  if (snapshot_name) {
    apfs.snapshot_name = snapshot_name;
    VANDREL_TRY(open_source_view(apfs));  // proves that the snapshot exists
  }
  return start_source(WebDavSource{.kind = std::move(apfs)}, volume_index, std::move(name), std::move(snapshot_name),
                      port, require_auth);
}

MountResult<std::unique_ptr<WebDavHandle>> WebDavHandle::start_host_dir(const std::filesystem::path& folder,
                                                                        std::uint64_t volume_index,
                                                                        std::string volume_name, std::uint16_t port,
                                                                        bool require_auth) {
  struct stat status{};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    return std::unexpected(fmt::format("Mount root '{}' is not an accessible directory.", folder.string()));
  std::error_code error;
  std::filesystem::path root = std::filesystem::canonical(folder, error);
  if (error)
    return std::unexpected(
        fmt::format("Could not resolve mount root '{}': {}", folder.string(), host::os_error_text(error.value())));
  WebDavSource source = VANDREL_TRY(open_host_source(root, volume_name));
  return start_source(std::move(source), volume_index, std::move(volume_name), std::nullopt, port, require_auth);
}

MountResult<std::unique_ptr<WebDavHandle>> WebDavHandle::start_source(WebDavSource source, std::uint64_t volume_index,
                                                                      std::string volume_name,
                                                                      std::optional<std::string> snapshot_name,
                                                                      std::uint16_t port, bool require_auth) {
  host::UniqueFd listener = VANDREL_TRY(bind_listener(port));
  sockaddr_in bound{};
  socklen_t bound_length = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0)
    return std::unexpected(host::os_error_text(errno));
  const std::uint16_t bound_port = ntohs(bound.sin_port);

  std::unique_ptr<WebDavHandle> handle(new WebDavHandle());
  handle->info_.id = VANDREL_TRY(random_uuid_v4(true));
  handle->token_ = VANDREL_TRY(random_uuid_v4(false));
  WebDavServerInfo& info = handle->info_;
  info.volume_index = volume_index;
  info.volume_name = std::move(volume_name);
  info.snapshot_name = std::move(snapshot_name);
  info.port = bound_port;
  info.username = std::string(kDriveUser);
  info.require_auth = require_auth;
  info.url = fmt::format("http://127.0.0.1:{}/", bound_port);
  info.windows_cmd = require_auth
                         ? fmt::format("net use Z: http://127.0.0.1:{} /user:{} <TOKEN>", bound_port, kDriveUser)
                         : fmt::format("net use Z: http://127.0.0.1:{}", bound_port);
  info.linux_cmd = fmt::format("gio mount dav://127.0.0.1:{}/", bound_port);
  info.macos_cmd = fmt::format("open \"http://127.0.0.1:{}/\"  # or Finder \u2318K", bound_port);

  handle->stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  handle->connections_ = std::make_shared<ConnectionSet>(kMaxConnectionsPerDrive);
  auto drive = std::make_shared<DriveContext>(
      DriveContext{.source = std::move(source), .require_auth = require_auth, .digest = {}, .port = bound_port});
  if (require_auth) drive->digest = basic_credential_digest(kDriveUser, handle->token_);
  auto workers = ConnectionWorkers::start(kMaxConnectionsPerDrive, kConnectionStackBytes, "webdav-conn",
                                          [drive](ConnectionSlot slot) {
                                            handle_connection(ConnectionContext{.slot = std::move(slot),
                                                                                .source = drive->source,
                                                                                .require_auth = drive->require_auth,
                                                                                .credential_digest = drive->digest,
                                                                                .port = drive->port});
                                          });
  if (!workers) return std::unexpected(fmt::format("Failed to spawn WebDAV server thread: {}", workers.error()));
  handle->workers_ = std::shared_ptr<ConnectionWorkers>(*std::move(workers));
  AcceptContext context{.listener = listener.get(),
                        .stop = handle->stop_flag_,
                        .connections = handle->connections_,
                        .workers = handle->workers_,
                        .port = bound_port};
  handle->listener_ = std::move(listener);
  try {
    handle->accept_thread_ = std::thread(run_accept_loop, std::move(context));
  } catch (const std::system_error& error) {
    return std::unexpected(
        fmt::format("Failed to spawn WebDAV server thread: {}", host::os_error_text(error.code().value())));
  }
  return handle;
}

WebDavHandle::~WebDavHandle() { stop(); }

void WebDavHandle::stop() {
  if (stop_flag_) stop_flag_->store(true);
  // Shutting the listener down wakes a blocked accept on Linux, where the
  // self-connection a wake-up would otherwise need could itself be refused.
  if (listener_.valid()) ::shutdown(listener_.get(), SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  listener_.reset();
  // Connections still waiting for their request end now; answers already
  // under way finish on their threads, which hold what they read from.
  if (connections_) connections_->stop_waiting();
  if (workers_) workers_->close();
  host::secure_zeroize(token_.data(), token_.size());
  token_.clear();
}

MountResult<StartedDrive> MountManager::keep(MountResult<std::unique_ptr<WebDavHandle>> started) {
  if (!started) return std::unexpected(std::move(started).error());
  StartedDrive result{.info = (*started)->info(), .token = (*started)->token()};
  const std::lock_guard lock(mutex_);
  drives_[result.info.id] = *std::move(started);
  return result;
}

MountResult<StartedDrive> MountManager::start_webdav(std::shared_ptr<core::ApfsContainer> container,
                                                     std::uint64_t volume_index,
                                                     std::optional<std::string> snapshot_name, std::uint16_t port,
                                                     bool require_auth) {
  return keep(WebDavHandle::start(std::move(container), volume_index, std::move(snapshot_name), port, require_auth));
}

MountResult<StartedDrive> MountManager::start_webdav_host_dir(const std::filesystem::path& folder,
                                                              std::uint64_t volume_index, std::string volume_name,
                                                              std::uint16_t port, bool require_auth) {
  return keep(WebDavHandle::start_host_dir(folder, volume_index, std::move(volume_name), port, require_auth));
}

std::vector<WebDavServerInfo> MountManager::list_webdav() const {
  const std::lock_guard lock(mutex_);
  std::vector<WebDavServerInfo> infos;
  infos.reserve(drives_.size());
  for (const auto& [id, drive] : drives_) infos.push_back(drive->info());
  return infos;
}

bool MountManager::stop_webdav(const std::string& id) {
  std::unique_ptr<WebDavHandle> drive;
  {
    const std::lock_guard lock(mutex_);
    const auto found = drives_.find(id);
    if (found == drives_.end()) return false;
    drive = std::move(found->second);
    drives_.erase(found);
  }
  drive->stop();  // out of the lock: a list never waits for a stop
  return true;
}

void MountManager::stop_all() {
  std::map<std::string, std::unique_ptr<WebDavHandle>> stopping;
  {
    const std::lock_guard lock(mutex_);
    stopping.swap(drives_);
  }
  for (auto& [id, drive] : stopping) drive->stop();
}

MountManager::~MountManager() { stop_all(); }

}  // namespace vandrel::drive
