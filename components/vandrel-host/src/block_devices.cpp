/*
 * Lists the block devices found under a sysfs block directory, each with its size, removability,
 * virtual or USB origin, vendor and model text, partitions and mount. parse_mountinfo first turns
 * a mountinfo text into a map from "major:minor" to mount point and file-system type.
 * list_block_devices reads that map once. It then reads each device's small attribute files
 * through read_text and read_number, and looks up each device's and each partition's "dev"
 * attribute in the map. An attribute that is missing, unreadable or malformed becomes zero or
 * empty rather than an error. Devices come back sorted by name and partitions by start offset.
 */
#include "vandrel/host/block_devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sstream>
#include <system_error>

#include "vandrel/host/unique_fd.h"
#include "vandrel/host/utf8.h"

namespace vandrel::host {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSysfsSectorBytes = 512;  // sysfs counts sizes in 512-byte units, whatever the device
constexpr std::size_t kMaxAttributeBytes = 4096;
// A longer mountinfo file is cut off at this many bytes, so its last line may be partial.
constexpr std::size_t kMaxMountinfoBytes = 16u << 20;
// Caps the device names gathered and, separately, the partitions kept for each device.
constexpr std::size_t kMaxDevices = 4096;

// At most `limit` bytes of a file; empty when it cannot be opened or read.
// Opened close-on-exec, as every descriptor of ours, so a child process
// started meanwhile by another thread does not inherit it.
std::string read_text(const fs::path& path, std::size_t limit = kMaxAttributeBytes) {
  // Retried while an interrupting signal makes the open fail, so only a real failure gives the
  // empty result.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  const UniqueFd owned(fd);
  // The buffer is sized to the limit up front and shrunk to what arrived; a file longer than the
  // limit is cut without notice.
  std::string text(limit, '\0');
  std::size_t done = 0;
  while (done < limit) {
    const ssize_t got = ::read(fd, text.data() + done, limit - done);
    if (got < 0 && errno == EINTR) continue;
    // A read error discards whatever was already read, so partial text is never returned.
    if (got < 0) return {};
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);
  return text;
}

// A sysfs attribute without the line end and padding around its value.
std::string trimmed_text(const fs::path& path) { return std::string(trim_white_space(read_text(path))); }

// 0 for a missing file, empty text, trailing junk or a value past 64 bits; for example " 42\n"
// trims to "42" and gives 42, while "12x" gives 0.
std::uint64_t read_number(const fs::path& path) {
  const std::string text = trimmed_text(path);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size() ? value : 0;
}

// Overflow gives 0 rather than a wrapped value; for example 2048 sectors give 1048576 bytes.
std::uint64_t sectors_to_bytes(std::uint64_t sectors) {
  std::uint64_t bytes = 0;
  return __builtin_mul_overflow(sectors, kSysfsSectorBytes, &bytes) ? 0 : bytes;
}

// mountinfo writes some bytes as a backslash and three octal digits, so "\040" becomes a space;
// any other backslash, including one too near the end, is copied unchanged.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    field.begin() + static_cast<std::ptrdiff_t>(i) + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The device's "dev" attribute, trimmed to "major:minor", is the key; the result is none when it
// is unreadable or that device has no mount.
std::optional<MountInfo> mount_of(const fs::path& sys_dir, const std::map<std::string, MountInfo>& mounts) {
  const auto found = mounts.find(trimmed_text(sys_dir / "dev"));
  if (found == mounts.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Lines without the six leading fields, the "-" separator or a type after it are skipped. Of
// several mounts of one device, the first is kept unless a later one mounts the root "/", which
// replaces it; after that, further mounts are ignored.
std::map<std::string, MountInfo> parse_mountinfo(std::string_view text) {
  std::map<std::string, MountInfo> mounts;
  std::map<std::string, bool> is_root_mount;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::istringstream line{std::string(text.substr(line_start, line_end - line_start))};
    // A final line without '\n' ends at the text's end, and this step moves past it, ending the
    // loop.
    line_start = line_end + 1;
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::string id, parent, device, root, mount_point, options, field;
    if (!(line >> id >> parent >> device >> root >> mount_point >> options)) continue;
    // Optional fields are skipped up to the "-" separator.
    while (line >> field && field != "-") {
    }
    std::string fs_type;
    // If the fields ran out before a "-", field is not "-" and the line is dropped.
    if (field != "-" || !(line >> fs_type)) continue;
    const bool root_mount = root == "/";
    const auto existing = is_root_mount.find(device);
    if (existing != is_root_mount.end() && (existing->second || !root_mount)) continue;
    mounts[device] = MountInfo{unescape_mount_field(mount_point), unescape_mount_field(fs_type)};
    is_root_mount[device] = root_mount;
  }
  return mounts;
}

// An unreadable sys_block gives an empty list. The name cap applies before sorting, so with more
// than kMaxDevices entries, directory order decides which ones are kept.
std::vector<BlockDevice> list_block_devices(const fs::path& sys_block, const fs::path& mountinfo) {
  const auto mounts = parse_mountinfo(read_text(mountinfo, kMaxMountinfoBytes));
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(sys_block, ec), end; !ec && it != end && names.size() < kMaxDevices; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());

  std::vector<BlockDevice> devices;
  for (const std::string& name : names) {
    const fs::path dir = sys_block / name;
    BlockDevice device;
    device.name = name;
    device.size_bytes = sectors_to_bytes(read_number(dir / "size"));
    const bool is_loop = name.starts_with("loop");
    // A loop device without a backing file is left out of the result entirely.
    if (is_loop && !fs::exists(dir / "loop" / "backing_file", ec)) continue;  // nothing attached
    device.removable = read_number(dir / "removable") != 0;
    const std::string real = fs::canonical(dir, ec).string();
    // A device whose path cannot be resolved counts as virtual and not USB; otherwise the resolved
    // sysfs path decides, for example one under /devices/virtual/ is virtual.
    device.is_virtual = ec || real.find("/devices/virtual/") != std::string::npos;
    device.is_usb = !ec && real.find("/usb") != std::string::npos;
    // Some buses (virtio) put a numeric PCI vendor id here: no name to show.
    std::string vendor = trimmed_text(dir / "device" / "vendor");
    if (vendor.starts_with("0x")) vendor.clear();
    const std::string model = trimmed_text(dir / "device" / "model");
    // When both are present, vendor and model are joined by a space; otherwise whichever is
    // present, or "".
    device.model = vendor.empty() ? model : model.empty() ? vendor : vendor + " " + model;
    device.mount = mount_of(dir, mounts);

    // Only subdirectories holding a "partition" attribute count; a failed scan keeps the
    // partitions found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path part_dir = it->path();
      std::error_code probe_error;
      if (!fs::exists(part_dir / "partition", probe_error) || device.partitions.size() >= kMaxDevices) continue;
      device.partitions.push_back(BlockPartition{.name = part_dir.filename().string(),
                                                 .start_bytes = sectors_to_bytes(read_number(part_dir / "start")),
                                                 .size_bytes = sectors_to_bytes(read_number(part_dir / "size")),
                                                 .mount = mount_of(part_dir, mounts)});
    }
    // An error from the partition scan is dropped, so the device is still listed with what was
    // found.
    ec.clear();
    // A partition with an unreadable start reads as 0 and sorts first.
    std::sort(device.partitions.begin(), device.partitions.end(),
              [](const BlockPartition& a, const BlockPartition& b) { return a.start_bytes < b.start_bytes; });
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace vandrel::host
