// The portable access kit: three fixed texts and the verified release programs.
#include "vandrel/os/portable_kit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "kit_texts_internal.h"
#include "vandrel/host/host_dir.h"
#include "vandrel/host/utf8.h"
#include "vandrel/host/sha256.h"
#include "vandrel/os/os_tools.h"

namespace vandrel::os {
namespace {

struct ReleaseFile {
  std::string_view release_path;
  std::string_view kit_name;
};
constexpr ReleaseFile kReleaseFiles[] = {{"windows/Vandrel.exe", "Vandrel.exe"},
                                         {"windows/vandrel-cli.exe", "vandrel-cli.exe"},
                                         {"linux/vandrel-linux-x86_64", "vandrel-linux-x86_64"}};
// Far more than a list of a few release files needs.
constexpr std::uint64_t kMaxChecksumFile = 1 << 20;
constexpr std::size_t kCopyStep = 1 << 20;

host::Bytes as_bytes(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

std::string path_text(const std::filesystem::path& path) { return host::to_valid_utf8(path.native()); }

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The release folder's checksums by path; malformed lines are ignored, so an
// entry that cannot be read simply does not verify.
std::map<std::string, std::string, std::less<>> read_checksums(const host::HostDir& release) {
  std::map<std::string, std::string, std::less<>> sums;
  const auto bytes = release.read_file(kChecksumFile, kMaxChecksumFile, host::Links::kFollowBeneath);
  if (!bytes) return sums;
  std::string_view rest(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 67 || !is_hex_digest(line.substr(0, 64)) || line[64] != ' ' ||
        (line[65] != ' ' && line[65] != '*'))
      continue;
    sums.emplace(std::string(line.substr(66)), std::string(line.substr(0, 64)));
  }
  return sums;
}

// Copies one release program into the kit when its content matches
// `expected`; the digest is taken of the very bytes written, and a mismatch
// leaves nothing behind. Returns the digest, or nothing when skipped.
std::optional<std::string> copy_verified(const host::HostDir& release, std::string_view from, const host::HostDir& kit,
                                         std::string_view to, std::string_view expected, mode_t mode) {
  const auto source = release.open_read(from, host::Links::kFollowBeneath);
  if (!source) return std::nullopt;
  auto digest = host::Sha256Stream::start();
  auto file = kit.create_atomic(to);
  if (!digest || !file) return std::nullopt;
  host::Buffer buffer(kCopyStep);
  for (;;) {
    const ssize_t got = ::read(source->fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    const auto piece = std::span(buffer).first(static_cast<std::size_t>(got));
    if (!file->write(piece)) return std::nullopt;
    digest->update(piece);
  }
  std::string actual = digest->finish();
  if (actual != expected) return std::nullopt;  // the temporary goes with `file`
  if (!file->commit(mode, host::Replace::kRegularFile)) return std::nullopt;
  return actual;
}

}  // namespace

std::optional<std::filesystem::path> find_local_dist_releases() {
  const auto is_folder = [](const std::filesystem::path& path) {
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  };
  if (const char* value = std::getenv("VANDREL_DIST_DIR")) {
    const std::string text(value);
    if (host::to_valid_utf8(text) == text && !text.empty() && is_folder(text)) return std::filesystem::path(text);
  }
  std::error_code error;
  std::filesystem::path candidate = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  for (int step = 0; step < 6; ++step) {
    if (is_folder(candidate / "dist-releases")) return candidate / "dist-releases";
    if (candidate == candidate.parent_path()) break;
    candidate = candidate.parent_path();
  }
  return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> generate_portable_kit(const std::filesystem::path& destination) {
  if (auto absolute = require_absolute(destination, "The kit's folder"); !absolute)
    return std::unexpected(std::move(absolute).error());
  auto kit = host::HostDir::create(destination);
  if (!kit) return std::unexpected(kit.error().message);
  std::vector<std::string> written;
  const struct {
    std::string_view name;
    std::string_view text;
    mode_t mode;
  } texts[] = {{"README-Vandrel.md", kKitReadme, host::apply_umask(0666)},
               {"Open-APFS-Windows.ps1", kKitWindowsScript, host::apply_umask(0666)},
               {"open-apfs-linux.sh", kKitLinuxScript, 0755}};
  for (const auto& text : texts) {
    if (auto done = kit->write_file_atomic(text.name, as_bytes(text.text), text.mode); !done)
      return std::unexpected(done.error().message);
    written.push_back(path_text(destination / text.name));
  }

  const auto release_path = find_local_dist_releases();
  if (!release_path) return written;
  const auto release = host::HostDir::open(*release_path);
  if (!release) return written;
  const auto sums = read_checksums(*release);
  std::string kit_sums;
  for (const ReleaseFile& file : kReleaseFiles) {
    const auto expected = sums.find(file.release_path);
    if (expected == sums.end()) continue;
    const mode_t mode = file.kit_name.starts_with("vandrel-linux") ? 0755 : host::apply_umask(0666);
    const auto digest = copy_verified(*release, file.release_path, *kit, file.kit_name, expected->second, mode);
    if (!digest) continue;
    written.push_back(path_text(destination / file.kit_name));
    kit_sums += *digest + "  " + std::string(file.kit_name) + "\n";
  }
  if (!kit_sums.empty()) {
    if (auto done = kit->write_file_atomic(kChecksumFile, as_bytes(kit_sums), host::apply_umask(0666)); !done)
      return std::unexpected(done.error().message);
    written.push_back(path_text(destination / kChecksumFile));
  }
  return written;
}

}  // namespace vandrel::os
