/*
 * Creates a tmpfs mount of a given size on a fresh temporary folder, but only when running as
 * root. On any failure it returns null and removes the folder it made. The destructor detaches the
 * mount and deletes the folder.
 */
#include "vandrel/testing/scratch_mount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vandrel::testing {

std::unique_ptr<ScratchMount> ScratchMount::create(std::uint64_t size_bytes, bool read_only) {
  if (::geteuid() != 0) return nullptr;
  std::string folder = (std::filesystem::temp_directory_path() / "vandrel-mount-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return nullptr;
  const std::string options = "size=" + std::to_string(size_bytes);
  const unsigned long flags = read_only ? MS_RDONLY : 0;
  if (::mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) != 0) {
    ::rmdir(folder.c_str());
    return nullptr;
  }
  return std::unique_ptr<ScratchMount>(new ScratchMount(folder));
}

ScratchMount::~ScratchMount() {
  // The folder is removed only if the lazy detach succeeds; otherwise it is left in place.
  if (::umount2(path_.c_str(), MNT_DETACH) == 0) ::rmdir(path_.c_str());
}

}  // namespace vandrel::testing
