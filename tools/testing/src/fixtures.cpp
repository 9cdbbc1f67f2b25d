/*
 * Finds test fixtures under a folder set at build time or by VANDREL_FIXTURES, unpacks gzip
 * fixtures once into the build folder, and supplies file, temporary-folder, tool-lookup and
 * subprocess helpers. gunzipped_fixture calls fixture, which calls fixtures_dir. Absence comes
 * back as nullopt, while unreadable or broken files and failed writes throw std::runtime_error.
 */
#include "vandrel/testing/fixtures.h"

#include <libdeflate.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>

extern char** environ;

namespace vandrel::testing {
namespace fs = std::filesystem;

std::optional<fs::path> fixtures_dir() {
  fs::path dir = VANDREL_FIXTURES_DIR;
  // An empty VANDREL_FIXTURES counts as unset, so the built-in folder is used.
  if (const char* env = std::getenv("VANDREL_FIXTURES"); env != nullptr && *env != '\0') dir = env;
  std::error_code ec;
  // The error_code overload makes an unreadable path count as absent instead of throwing.
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::optional<fs::path> fixture(const std::string& relative) {
  const auto dir = fixtures_dir();
  if (!dir) return std::nullopt;
  fs::path path = *dir / relative;
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  return path;
}

std::optional<fs::path> gunzipped_fixture(const std::string& relative) {
  const auto source = fixture(relative);
  if (!source) return std::nullopt;
  // This mutex orders only the threads of one process; separate processes rely on the rename
  // below.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::string name = relative;
  // Slashes are flattened so every fixture lands in one folder: "apfs/big.img.gz" becomes
  // "apfs_big.img".
  for (char& c : name)
    if (c == '/') c = '_';
  if (name.size() > 3 && name.ends_with(".gz")) name.resize(name.size() - 3);
  const fs::path out_dir = fs::path(VANDREL_BINARY_DIR) / "fixtures";
  const fs::path out = out_dir / name;
  std::error_code ec;
  // An existing output is reused as it is; it only ever appears whole, through the rename below.
  if (fs::exists(out, ec)) return out;
  fs::create_directories(out_dir);

  const std::vector<std::byte> packed = read_file(*source);
  // 18 bytes is the smallest gzip member: a 10-byte header plus an 8-byte trailer.
  if (packed.size() < 18) throw std::runtime_error("gzip fixture too short: " + relative);
  // ISIZE, the last four bytes, is the decompressed length modulo 2^32; the
  // fixtures are far below 4 GiB.
  const std::size_t tail = packed.size() - 4;
  std::size_t length = 0;
  // ISIZE is little-endian. For example, tail bytes 00 10 00 00, read from i = 3 down to 0, give
  // 0x1000 = 4096.
  for (int i = 3; i >= 0; --i)
    length = (length << 8) | std::to_integer<std::size_t>(packed[tail + static_cast<std::size_t>(i)]);
  std::vector<std::byte> plain(length);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  // With nullptr for the actual length, libdeflate fails unless the output fills the ISIZE-sized
  // buffer exactly.
  const auto result =
      libdeflate_gzip_decompress(decompressor, packed.data(), packed.size(), plain.data(), plain.size(), nullptr);
  libdeflate_free_decompressor(decompressor);
  if (result != LIBDEFLATE_SUCCESS) throw std::runtime_error("cannot gunzip fixture " + relative);
  // Test programs run in parallel processes that may unpack the same fixture:
  // each writes its own temporary file and renames it into place, so a reader
  // never sees a half-written image.
  std::string partial = out.string() + ".XXXXXX";
  // mkstemp fills in the XXXXXX in place and creates the file, so each process gets its own name.
  // The file is then rewritten by path.
  const int fd = ::mkstemp(partial.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary file beside " + out.string());
  ::close(fd);
  write_file(partial, plain);
  fs::rename(partial, out);
  return out;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vandrel-test-XXXXXX").string();
  // mkdtemp creates an owner-only folder and writes the chosen name back into pattern.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A failed removal is ignored, so the destructor never throws.
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::vector<std::byte>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::byte> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  if (!chars.empty()) std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

bool have_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  // With no PATH, /usr/bin:/bin is searched. The sbin folders are always added, so tools kept
  // there are found even when PATH leaves them out.
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";
  std::size_t start = 0;
  // The `<=` lets the entry after the last colon be tried. An empty entry gives a bare name, which
  // is checked against the current folder.
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

CommandResult run_command(const std::vector<std::string>& argv) {
  CommandResult result;
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child. The dup2 copy on its standard output does not
  // carry the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // The output is drained before waiting, so a child that fills the pipe cannot block forever.
    if (got <= 0) break;
    result.out.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1, as a failed pipe or spawn does through the default.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vandrel::testing
