/*
 * Tests generate_portable_kit and find_local_dist_releases. A kit is three text files compiled in
 * from kKitSources plus, when a release folder is found, each release program whose SHA-256
 * matches that folder's SHA256SUMS. ScopedDistDir controls VANDREL_DIST_DIR. Tests that expect
 * only the texts clear it and skip if a dist-releases folder lies beside the test program. The
 * generated Linux script is then run, to check that it starts a verified program and refuses one
 * whose content changed.
 */
#include "vandrel/os/portable_kit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vandrel/testing/digest.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::os {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// The kit's texts are compiled in from these files; what the kit writes must
// be them byte for byte (the embedding keeps every byte: the UTF-8 dashes and
// dots, the final newlines).
const fs::path kKitSources = VANDREL_KIT_SOURCES;
// The order matters: the list of written paths is compared in exactly this order.
const std::vector<std::string> kTexts = {"README-Vandrel.md", "Open-APFS-Windows.ps1", "open-apfs-linux.sh"};

// Sets VANDREL_DIST_DIR for one test and removes it again.
class ScopedDistDir {
 public:
  explicit ScopedDistDir(const std::optional<std::string>& value) {
    // std::nullopt unsets the variable. The destructor always unsets it and does not restore any
    // earlier value.
    if (value)
      ::setenv("VANDREL_DIST_DIR", value->c_str(), 1);
    else
      ::unsetenv("VANDREL_DIST_DIR");
  }
  ~ScopedDistDir() { ::unsetenv("VANDREL_DIST_DIR"); }
};

std::vector<std::byte> bytes_of(std::string_view text) {
  // Copies the characters without a terminator, so the result matches a file holding exactly this
  // text.
  const auto span = std::as_bytes(std::span(text.data(), text.size()));
  return {span.begin(), span.end()};
}

mode_t mode_of(const fs::path& path) {
  struct stat status{};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  // Masking with 07777 keeps the permission bits, including setuid, setgid and sticky, and drops
  // the file-type bits.
  return status.st_mode & 07777;
}

std::vector<std::string> paths_in(const fs::path& kit, const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const auto& name : names) paths.push_back((kit / name).string());
  return paths;
}

TEST(GeneratePortableKit, WritesTheThreeTextsExactly) {
  const ScopedDistDir dist(std::nullopt);
  // A found release folder would add programs beyond the three texts and break the exact path
  // list.
  if (find_local_dist_releases()) GTEST_SKIP() << "a dist-releases folder lies beside the test program";
  const TempDir dir;
  // Neither "new" nor "kit" exists yet, so generation must create both.
  const fs::path kit = dir / "new" / "kit";
  const auto written = generate_portable_kit(kit);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, paths_in(kit, kTexts));
  for (const auto& name : kTexts) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(kit / name), read_file(kKitSources / name));
  }
  EXPECT_EQ(mode_of(kit / "open-apfs-linux.sh"), 0755u);
  // bash -n only parses the script, so this checks syntax without running it.
  EXPECT_EQ(testing::run_command({"bash", "-n", (kit / "open-apfs-linux.sh").string()}).exit_code, 0);
  // The skip sits after the earlier checks, so their results still count on machines without
  // shellcheck.
  VANDREL_TOOL_OR_SKIP("shellcheck");
  EXPECT_EQ(testing::run_command({"shellcheck", (kit / "open-apfs-linux.sh").string()}).exit_code, 0);
}

TEST(GeneratePortableKit, RefusesARelativeFolder) {
  const TempDir dir;
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  // Using std::string lets the message be built by concatenation below. The empty name counts as
  // relative too.
  for (const std::string folder : {"kit", "./kit", "a/kit", ""}) {
    SCOPED_TRACE(folder);
    const auto written = generate_portable_kit(folder);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "The kit's folder must be an absolute path, not '" + folder + "'.");
  }
  fs::current_path(cwd);
  // Nothing was written into the working folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(GeneratePortableKit, NeverFollowsALinkPlantedInTheKitFolder) {
  const ScopedDistDir dist(std::nullopt);
  const TempDir dir;
  const std::vector<std::byte> victim = bytes_of("keep me");
  testing::write_file(dir / "victim", victim);
  fs::create_directory(dir / "kit");
  fs::create_symlink(dir / "victim", dir / "kit" / "open-apfs-linux.sh");
  // The link at the script's name makes generation fail, not write through the link.
  EXPECT_FALSE(generate_portable_kit(dir / "kit"));
  EXPECT_EQ(read_file(dir / "victim"), victim);
  EXPECT_TRUE(fs::is_symlink(dir / "kit" / "open-apfs-linux.sh"));
  // The victim gained no execute bit, so no permission change was applied through the link either.
  EXPECT_EQ(mode_of(dir / "victim") & 0111, 0u);
}

TEST(GeneratePortableKit, CopiesOnlyReleaseProgramsThatMatchTheirChecksums) {
  const TempDir dir;
  const fs::path release = dir / "release";
  fs::create_directories(release / "linux");
  fs::create_directories(release / "windows");
  // A tiny shell program that echoes its arguments lets the script's run be seen in its output.
  const auto program = bytes_of("#!/bin/sh\necho \"ran $*\"\n");
  testing::write_file(release / "linux" / "vandrel-linux-x86_64", program);
  // Vandrel.exe is listed with another content's digest and vandrel-cli.exe is not listed at all,
  // so neither may be copied.
  testing::write_file(release / "windows" / "Vandrel.exe", bytes_of("MZ tampered"));
  testing::write_file(release / "windows" / "vandrel-cli.exe", bytes_of("MZ unlisted"));
  const std::string sums = testing::sha256_hex(program) + "  linux/vandrel-linux-x86_64\n" +
                           testing::sha256_hex(bytes_of("MZ original")) + "  windows/Vandrel.exe\n";
  testing::write_file(release / "SHA256SUMS", bytes_of(sums));
  const ScopedDistDir dist(release.string());
  ASSERT_EQ(find_local_dist_releases(), release);

  const fs::path kit = dir / "kit";
  const auto written = generate_portable_kit(kit);
  ASSERT_TRUE(written) << written.error();
  std::vector<std::string> names = kTexts;
  // After the three texts come only the one matching program and the kit's own checksum file.
  names.insert(names.end(), {"vandrel-linux-x86_64", "SHA256SUMS"});
  EXPECT_EQ(*written, paths_in(kit, names));
  EXPECT_EQ(read_file(kit / "vandrel-linux-x86_64"), program);
  EXPECT_EQ(mode_of(kit / "vandrel-linux-x86_64"), 0755u);
  // The kit's SHA256SUMS lists only what was copied, with the path cut down to the bare file name.
  EXPECT_EQ(read_file(kit / "SHA256SUMS"), bytes_of(testing::sha256_hex(program) + "  vandrel-linux-x86_64\n"));
  EXPECT_FALSE(fs::exists(kit / "Vandrel.exe"));
  EXPECT_FALSE(fs::exists(kit / "vandrel-cli.exe"));

  // The script runs the verified program, and refuses it once it changed.
  const std::string script = (kit / "open-apfs-linux.sh").string();
  const auto ran = testing::run_command({"bash", script});
  EXPECT_EQ(ran.exit_code, 0);
  // The script ran the program with the argument "disks", then printed start and mount commands
  // that use the program's absolute path in the kit.
  EXPECT_EQ(ran.out, "=== Vandrel Linux Helper ===\nran disks\n\nStart Virtual Drive: " +
                         (kit / "vandrel-linux-x86_64").string() +
                         " serve /dev/sdX --port 18443\nMount in Nautilus/Dolphin: gio mount dav://127.0.0.1:18443/\n");
  testing::write_file(kit / "vandrel-linux-x86_64", bytes_of("#!/bin/sh\necho evil\n"));
  // The tampered file stays executable, so the refusal below can only come from the checksum.
  fs::permissions(kit / "vandrel-linux-x86_64", fs::perms::owner_all);
  const auto refused = testing::run_command({"bash", script});
  // Refusing still exits with 0 and only prints where to put the program.
  EXPECT_EQ(refused.exit_code, 0);
  EXPECT_EQ(refused.out,
            "=== Vandrel Linux Helper ===\nPlace 'vandrel-linux-x86_64' next to this script or install "
            "'vandrel' in PATH.\n");
}

TEST(FindLocalDistReleases, TakesOnlyAFolderFromTheEnvironment) {
  const TempDir dir;
  testing::write_file(dir / "file", {});
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  const ScopedDistDir unset(std::nullopt);
  // This is the result with the variable unset. Every value that is rejected must fall back to it.
  const auto beside_program = find_local_dist_releases();
  const struct {
    std::string value;
    std::optional<fs::path> found;
  } cases[] = {{(dir / "folder").string(), dir / "folder"},
               {(dir / "link").string(), dir / "link"},
               {(dir / "file").string(), beside_program},
               {(dir / "absent").string(), beside_program},
               {"", beside_program},
               {(dir / "folder").string() + "\xff", beside_program}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ScopedDistDir dist(c.value);
    EXPECT_EQ(find_local_dist_releases(), c.found);
  }
}

}  // namespace
}  // namespace vandrel::os
