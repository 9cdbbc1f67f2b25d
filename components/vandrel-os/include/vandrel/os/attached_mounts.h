#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace vandrel::os {

// One drive attached to the system: the drive's URL, the mount point and the
// rclone process serving it (0 when the process is not ours to end).
struct AttachedMount {
  std::string url;
  std::string target;
  pid_t pid = 0;
};

// Undoes one attach: unmounts the folder when it is mounted (lazily when it
// is busy), then ends the rclone process (SIGTERM, SIGKILL when it lingers)
// and reaps it. Never fails; what cannot be undone is left as it is.
void detach_mount(const AttachedMount& mount);

// The mounts that attaching made, so that none outlives its drive, its
// source or the application.
class AttachedMounts {
 public:
  AttachedMounts() = default;
  AttachedMounts(const AttachedMounts&) = delete;
  AttachedMounts& operator=(const AttachedMounts&) = delete;
  ~AttachedMounts();

  void add(AttachedMount mount);
  // Detaches every mount of the drive at `url`.
  void detach_for(const std::string& url);
  void detach_all();
  [[nodiscard]] std::vector<AttachedMount> list() const;

 private:
  void detach_where(const auto& matches);

  mutable std::mutex mutex_;
  std::vector<AttachedMount> mounts_;
};

// The application's registry, which attach_webdav_to_os fills.
[[nodiscard]] AttachedMounts& attached_mounts();

// Whether `target` is a mount point of this process's mount table.
[[nodiscard]] bool is_mounted(const std::string& target);

}  // namespace vandrel::os
