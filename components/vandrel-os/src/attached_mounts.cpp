// The registry of drives attached to the system, and undoing an attach.
#include "vandrel/os/attached_mounts.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "vandrel/os/os_tools.h"

namespace vandrel::os {
namespace {

// Unmounting always runs this fixed path; no other name of the tool is tried.
constexpr std::string_view kFusermountPath = "/usr/bin/fusermount3";

// A mount table field with its octal escapes (\040 for a space) undone.
std::string unescape_mount_field(std::string_view field) {
  // Example: "/mnt/my\040drive" becomes "/mnt/my drive". A backslash not followed by three octal
  // digits is kept as it is.
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      // Three octal digits can reach 0777 (511); the cast to char keeps the low eight bits.
      out.push_back(
          static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Waits for the process to end, at most `limit`; true when it was reaped.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    // ECHILD means the process is no longer a child of ours to wait for, so it counts as gone.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The outcome is ignored; detach_mount reads the mount table again instead.
void fusermount(const std::string& flags, const std::string& target) {
  [[maybe_unused]] const auto done =
      run_program(ProgramRequest{.path = std::string(kFusermountPath), .args = {flags, target}});
}

}  // namespace

bool is_mounted(const std::string& target) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    // The fifth field of a mountinfo line is the mount point. It matches only when the target is
    // spelled exactly as the table spells it after unescaping.
    fields >> id >> parent >> device >> root >> mount_point;
    if (unescape_mount_field(mount_point) == target) return true;
  }
  return false;
}

void detach_mount(const AttachedMount& mount) {
  // Unmounting ends rclone's serving; a folder still in use is detached
  // lazily, so nothing new can reach it.
  if (is_mounted(mount.target)) {
    fusermount("-u", mount.target);
    // Plain "-u" fails on a busy folder; "-uz" then detaches it lazily.
    if (is_mounted(mount.target)) fusermount("-uz", mount.target);
  }
  if (mount.pid > 0) {
    // A zero limit polls exactly once, so a rclone that has already ended, for instance after the
    // unmount, is simply reaped without a signal.
    if (!reaped_within(mount.pid, std::chrono::milliseconds(0))) {
      ::kill(mount.pid, SIGTERM);
      // SIGKILL follows when SIGTERM has not ended rclone within ten seconds; the blocking wait
      // after it reaps the killed process.
      if (!reaped_within(mount.pid, std::chrono::seconds(10))) {
        ::kill(mount.pid, SIGKILL);
        ::waitpid(mount.pid, nullptr, 0);
      }
    }
  }
  // A last check after rclone is gone catches a mount that the earlier unmount attempts left in
  // place.
  if (is_mounted(mount.target)) fusermount("-uz", mount.target);
}

// For the static registry of attached_mounts(), this runs at exit and detaches every mount still
// listed.
AttachedMounts::~AttachedMounts() { detach_all(); }

void AttachedMounts::add(AttachedMount mount) {
  std::lock_guard lock(mutex_);
  mounts_.push_back(std::move(mount));
}

void AttachedMounts::detach_where(const auto& matches) {
  std::vector<AttachedMount> leaving;
  {
    std::lock_guard lock(mutex_);
    // Matching mounts are moved out under the lock and detached only after it is released. The
    // slow unmounts and waits therefore never hold the mutex against add or list.
    std::erase_if(mounts_, [&](AttachedMount& mount) {
      if (!matches(mount)) return false;
      leaving.push_back(std::move(mount));
      return true;
    });
  }
  for (const AttachedMount& mount : leaving) detach_mount(mount);
}

void AttachedMounts::detach_for(const std::string& url) {
  detach_where([&](const AttachedMount& mount) { return mount.url == url; });
}

void AttachedMounts::detach_all() {
  detach_where([](const AttachedMount&) { return true; });
}

// Returns a copy taken under the lock, so the caller's vector does not change with later adds or
// detaches.
std::vector<AttachedMount> AttachedMounts::list() const {
  std::lock_guard lock(mutex_);
  return mounts_;
}

AttachedMounts& attached_mounts() {
  // A function-local static: built on first use with thread-safe initialisation, destroyed at
  // exit.
  static AttachedMounts registry;
  return registry;
}

}  // namespace vandrel::os
