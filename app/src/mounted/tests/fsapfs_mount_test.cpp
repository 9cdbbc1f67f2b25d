#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/core/features/export.h"
#include "vandrel/core/features/search.h"
#include "vandrel/core/features/space.h"
#include "vandrel/core/volume/session.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::app {
namespace {

using vandrel::testing::TempDir;

// An image mounted read-only with fsapfsmount (FUSE) on a private folder for
// the life of the object; unmounted again in every case.
class FuseMount {
 public:
  FuseMount(const std::filesystem::path& image, const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder);
    const auto mounted = vandrel::testing::run_command({"fsapfsmount", image.native(), folder.native()});
    mounted_ = mounted.exit_code == 0;
  }
  ~FuseMount() {
    if (mounted_) (void)vandrel::testing::run_command({"fusermount3", "-u", folder_.native()});
  }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

std::optional<std::filesystem::path> image_of(const std::string& name) {
  if (name.ends_with(".gz")) return vandrel::testing::gunzipped_fixture("apfs/" + name);
  return vandrel::testing::fixture("apfs/" + name);
}

// What FUSE carries of an entry: no birth time, no inode numbers (the
// driver numbers them itself), no attributes, and a link's own size is 0.
// Times are left out too: the driver gives folders (and some files) a time
// other than the volume's modification time.
struct Carried {
  std::string path;
  core::FileKind kind;
  std::uint64_t size;
  std::uint16_t mode;
  std::optional<std::string> target;
  friend bool operator==(const Carried&, const Carried&) = default;
};

std::ostream& operator<<(std::ostream& out, const Carried& c) {
  return out << c.path << " kind " << static_cast<int>(c.kind) << " size " << c.size << " mode " << std::oct << c.mode
             << std::dec << " target " << c.target.value_or("-");
}

Carried carried(const core::FileEntry& entry) {
  return Carried{entry.path, entry.kind, entry.kind == core::FileKind::symlink ? 0 : entry.size_bytes, entry.mode,
                 entry.symlink_target};
}

class FsapfsMount : public ::testing::TestWithParam<std::string> {};

TEST_P(FsapfsMount, MountedSessionAgreesWithTheRawEngine) {
  if (!vandrel::testing::have_tool("fsapfsmount") || !vandrel::testing::have_tool("fusermount3") ||
      !std::filesystem::exists("/dev/fuse"))
    GTEST_SKIP() << "FUSE or fsapfsmount is not available here";
  const auto image = image_of(GetParam());
  if (!image) GTEST_SKIP() << "fixture apfs/" << GetParam() << " not found";
  const auto raw = core::ApfsSession::open(*image);
  ASSERT_TRUE(raw) << raw.error().message();
  const auto volume = raw->get()->container()->open_volume(0);
  ASSERT_TRUE(volume) << volume.error().message();

  TempDir temp;
  const FuseMount mount(*image, temp / "mnt");
  if (!mount.mounted()) GTEST_SKIP() << "fsapfsmount could not mount " << GetParam();
  const auto session = MountedApfsSession::try_open_for_path(temp / "mnt");
  ASSERT_TRUE(session) << session.error();
  const MountedApfsSession& mounted = **session;

  // Every folder, listed both ways.
  std::vector<std::string> folders = {"/"};
  std::size_t compared = 0;
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    SCOPED_TRACE(folder);
    const auto want = volume->get()->list_dir(folder);
    ASSERT_TRUE(want) << want.error().message();
    const auto got = mounted.list_dir(0, folder);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), want->size());
    for (std::size_t i = 0; i < got->size(); ++i) {
      EXPECT_EQ(carried((*got)[i]), carried((*want)[i]));
      if ((*want)[i].kind == core::FileKind::directory) folders.push_back((*want)[i].path);
      compared += 1;
    }
    const auto details = mounted.stat(0, folder);
    ASSERT_TRUE(details) << details.error();
    EXPECT_EQ(details->entry.kind, core::FileKind::directory);
  }
  EXPECT_GT(compared, 3u);

  // A search for everything finds the same entries.
  const core::SearchQuery all{.limit = 2000};
  const auto want_found = core::search(*volume->get(), "/", all);
  ASSERT_TRUE(want_found);
  const auto got_found = mounted.search(0, "/", all);
  ASSERT_TRUE(got_found) << got_found.error();
  std::set<std::string> want_paths;
  std::set<std::string> got_paths;
  for (const core::FileEntry& entry : *want_found) want_paths.insert(entry.path);
  for (const core::FileEntry& entry : *got_found) got_paths.insert(entry.path);
  EXPECT_EQ(got_paths, want_paths);

  // Space: the same files and folders. Compressed files show their
  // uncompressed size through FUSE, as the engine's listings do.
  const auto want_space = core::analyze_space(*volume->get(), "/");
  ASSERT_TRUE(want_space);
  const auto got_space = mounted.analyze_space(0, "/");
  ASSERT_TRUE(got_space) << got_space.error();
  EXPECT_EQ(got_space->total_files, want_space->total_files);
  EXPECT_EQ(got_space->total_dirs, want_space->total_dirs);
  std::uint64_t listed_bytes = 0;
  for (const core::FileEntry& entry : *want_found)
    if (entry.kind == core::FileKind::file) listed_bytes += entry.size_bytes;
  EXPECT_EQ(got_space->total_bytes, listed_bytes);

  // An export of the whole volume: the same tree and bytes as the engine's
  // own export (both leave symbolic links out), except for files the driver
  // cannot read (it has no LZFSE), each of which our export names in a
  // warning instead of passing over it.
  const auto ours = mounted.export_path(0, "/", temp / "ours", false);
  ASSERT_TRUE(ours) << ours.error();
  const auto engines = core::export_path(*volume->get(), "/", temp / "engine", false);
  ASSERT_TRUE(engines) << engines.error().message();
  std::vector<std::string> diff = {"diff", "-r", "--no-dereference"};
  std::uint64_t unreadable = 0;
  for (const std::string& warning : ours->warnings) {
    const std::string name = warning.substr(0, warning.find(": "));
    if (warning.ends_with("(os error 5)") || warning.ends_with("(os error 61)")) {
      diff.push_back("--exclude=" + name.substr(name.rfind('/') + 1));
      unreadable += 1;
    }
  }
  EXPECT_EQ(ours->files_exported + unreadable, engines->files_exported);
  diff.push_back(ours->destination);
  diff.push_back(engines->destination);
  const auto differences = vandrel::testing::run_command(diff);
  EXPECT_EQ(differences.exit_code, 0) << differences.out;
}

INSTANTIATE_TEST_SUITE_P(Images, FsapfsMount,
                         ::testing::Values("dfvfs-apfs.raw", "dissect-case_insensitive.bin.gz",
                                           "dissect-case_sensitive.bin.gz", "dissect-snapshot.bin.gz"),
                         [](const auto& param_info) {
                           std::string name = param_info.param.substr(0, param_info.param.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vandrel::app
