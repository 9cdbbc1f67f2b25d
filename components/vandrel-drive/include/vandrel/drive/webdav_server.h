#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vandrel/core/volume/container.h"
#include "vandrel/host/unique_fd.h"
#include "vandrel/drive/connection_set.h"
#include "vandrel/drive/connection_workers.h"
#include "vandrel/drive/webdav_source.h"

namespace vandrel::drive {

inline constexpr std::size_t kMaxConnectionsPerDrive = 32;
inline constexpr std::string_view kDriveUser = "vandrel";

// What the front end is told about a running drive. The token is never part
// of it: a start hands it out once, beside it.
struct WebDavServerInfo {
  std::string id;
  std::uint64_t volume_index = 0;
  std::string volume_name;
  std::optional<std::string> snapshot_name;
  std::uint16_t port = 0;
  std::string url;
  std::string username;
  bool require_auth = false;
  std::string windows_cmd;
  std::string linux_cmd;
  std::string macos_cmd;

  friend bool operator==(const WebDavServerInfo&, const WebDavServerInfo&) = default;
};

// One running drive: a listening socket on 127.0.0.1, its accept thread and
// a fixed set of 32 connection threads. Dropping it stops it.
class WebDavHandle {
 public:
  [[nodiscard]] static MountResult<std::unique_ptr<WebDavHandle>> start(std::shared_ptr<core::ApfsContainer> container,
                                                                        std::uint64_t volume_index,
                                                                        std::optional<std::string> snapshot_name,
                                                                        std::uint16_t port, bool require_auth);
  [[nodiscard]] static MountResult<std::unique_ptr<WebDavHandle>> start_host_dir(const std::filesystem::path& folder,
                                                                                 std::uint64_t volume_index,
                                                                                 std::string volume_name,
                                                                                 std::uint16_t port, bool require_auth);
  [[nodiscard]] static MountResult<std::unique_ptr<WebDavHandle>> start_source(WebDavSource source,
                                                                               std::uint64_t volume_index,
                                                                               std::string volume_name,
                                                                               std::optional<std::string> snapshot_name,
                                                                               std::uint16_t port, bool require_auth);

  WebDavHandle(const WebDavHandle&) = delete;
  WebDavHandle& operator=(const WebDavHandle&) = delete;
  ~WebDavHandle();

  // Stops accepting and frees the port at once, ends the connections still
  // waiting for their request, and wipes the token. Answers under way finish
  // on their own threads; the stop never waits for them. Any number of calls.
  void stop();

  [[nodiscard]] const WebDavServerInfo& info() const { return info_; }
  [[nodiscard]] const std::string& token() const { return token_; }

 private:
  WebDavHandle() = default;

  WebDavServerInfo info_;
  std::string token_;
  host::UniqueFd listener_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::shared_ptr<ConnectionSet> connections_;
  std::shared_ptr<ConnectionWorkers> workers_;
  std::thread accept_thread_;
};

// A started drive: its info and its token.
struct StartedDrive {
  WebDavServerInfo info;
  std::string token;
};

// The running drives by id, behind one mutex that guards only the table:
// starts and stops do their work outside it.
class MountManager {
 public:
  MountManager() = default;
  MountManager(const MountManager&) = delete;
  MountManager& operator=(const MountManager&) = delete;
  ~MountManager();

  [[nodiscard]] MountResult<StartedDrive> start_webdav(std::shared_ptr<core::ApfsContainer> container,
                                                       std::uint64_t volume_index,
                                                       std::optional<std::string> snapshot_name, std::uint16_t port,
                                                       bool require_auth);
  [[nodiscard]] MountResult<StartedDrive> start_webdav_host_dir(const std::filesystem::path& folder,
                                                                std::uint64_t volume_index, std::string volume_name,
                                                                std::uint16_t port, bool require_auth);
  [[nodiscard]] std::vector<WebDavServerInfo> list_webdav() const;
  [[nodiscard]] bool stop_webdav(const std::string& id);
  void stop_all();

 private:
  [[nodiscard]] MountResult<StartedDrive> keep(MountResult<std::unique_ptr<WebDavHandle>> started);

  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<WebDavHandle>> drives_;
};

}  // namespace vandrel::drive
