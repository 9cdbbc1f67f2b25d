/*
 * Tests FolderReader, which lists a folder given by an open descriptor. Each reader starts from
 * the first entry, whatever the descriptor's own read position and whatever other readers on it
 * have done. It reports each entry's kind without following links and leaves out "." and "..". A
 * descriptor that is not a folder is refused.
 */
#include "vandrel/host/folder_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "vandrel/testing/fixtures.h"

namespace vandrel::host {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Calls next() until it yields an empty optional, which means the end, or an error, which also
// fails the test, and maps each name to its kind.
std::map<std::string, std::optional<EntryKind>> read_all(FolderReader& reader) {
  std::map<std::string, std::optional<EntryKind>> seen;
  for (;;) {
    auto entry = reader.next();
    EXPECT_TRUE(entry) << entry.error().message;
    if (!entry || !*entry) return seen;
    seen.emplace(std::string((*entry)->name), (*entry)->kind);
  }
}

TEST(FolderReader, ReadsEveryEntryFromTheStartWhateverTheDescriptorHasDone) {
  TempDir temp;
  fs::create_directory(temp / "sub");
  std::ofstream(temp / "file") << "x";
  // A FIFO is expected to come back as EntryKind::kOther.
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
  fs::create_symlink("file", temp / "link");
  const std::map<std::string, std::optional<EntryKind>> expected{{"sub", EntryKind::kDirectory},
                                                                 {"file", EntryKind::kFile},
                                                                 {"fifo", EntryKind::kOther},
                                                                 {"link", EntryKind::kSymlink}};

  // Covers both an O_PATH descriptor and an ordinary readable one; the reader must list through
  // either.
  for (const int flags : {O_PATH | O_DIRECTORY, O_RDONLY | O_DIRECTORY}) {
    SCOPED_TRACE(flags);
    const UniqueFd dir(::open(temp.path().c_str(), flags | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());
    for (const Unreadable rule : {Unreadable::kFail, Unreadable::kSkip}) {
      // A reader left half-way does not move a later one on.
      auto first = FolderReader::open(dir.get(), rule);
      ASSERT_TRUE(first) << first.error().message;
      ASSERT_TRUE(first->next());
      auto second = FolderReader::open(dir.get(), rule);
      ASSERT_TRUE(second);
      EXPECT_EQ(read_all(*second), expected);
    }
  }
  // Nor does a listing read through the caller's own descriptor.
  const UniqueFd own(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  char buffer[4096];
  // A raw getdents64 call moves this descriptor's own read position past its entries before the
  // reader is opened.
  ASSERT_GT(::syscall(SYS_getdents64, own.get(), buffer, sizeof buffer), 0);
  auto after = FolderReader::open(own.get(), Unreadable::kFail);
  ASSERT_TRUE(after);
  EXPECT_EQ(read_all(*after), expected);

  const UniqueFd file(::open((temp / "file").c_str(), O_RDONLY | O_CLOEXEC));
  // A regular file is refused with ENOTDIR.
  const auto refused = FolderReader::open(file.get(), Unreadable::kSkip);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_error, ENOTDIR);
}

}  // namespace
}  // namespace vandrel::host
