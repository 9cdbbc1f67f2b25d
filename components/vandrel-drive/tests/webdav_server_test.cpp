#include "vandrel/drive/webdav_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "drive_test_support.h"
#include "vandrel/core/volume/session.h"
#include "vandrel/core/volume/volume.h"

namespace vandrel::drive {
namespace {

std::size_t count_entries(const char* folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// Threads that have given their slot back may still be on their way out;
// waits for the count to come back rather than timing anything. Threads of
// earlier tests' drives may end meanwhile, so fewer passes too.
bool settles_to(const char* folder, std::size_t expected) {
  for (int i = 0; i < 1000; ++i) {
    if (count_entries(folder) <= expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return count_entries(folder) <= expected;
}

TEST(MountManager, StartsListsAndStopsDrives) {
  MountManager manager;
  const auto container = test::drive_container();
  auto first = manager.start_webdav(container, 0, std::nullopt, 0, false);
  ASSERT_TRUE(first) << first.error();
  const WebDavServerInfo& info = first->info;
  const std::uint16_t port = info.port;
  EXPECT_NE(port, 0);
  EXPECT_TRUE(
      std::regex_match(info.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(first->token, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")));
  EXPECT_EQ(info.volume_name, "Drive Test");
  EXPECT_EQ(info.username, "vandrel");
  EXPECT_FALSE(info.snapshot_name);
  EXPECT_EQ(info.url, fmt::format("http://127.0.0.1:{}/", port));
  EXPECT_EQ(info.windows_cmd, fmt::format("net use Z: http://127.0.0.1:{}", port));
  EXPECT_EQ(info.linux_cmd, fmt::format("gio mount dav://127.0.0.1:{}/", port));
  EXPECT_EQ(info.macos_cmd, fmt::format("open \"http://127.0.0.1:{}/\"  # or Finder \xE2\x8C\x98K", port));

  // A second drive on the same port fails; the first keeps serving.
  const auto clash = manager.start_webdav(container, 0, std::nullopt, port, false);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(),
            fmt::format("Failed to bind localhost WebDAV port {}: Address already in use (os error 98)", port));
  EXPECT_EQ(test::get(port, "/ten.txt").body, "0123456789");

  auto second = manager.start_webdav(container, 0, std::nullopt, 0, true);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->info.id, info.id);
  EXPECT_NE(second->token, first->token);
  EXPECT_EQ(second->info.windows_cmd,
            fmt::format("net use Z: http://127.0.0.1:{} /user:vandrel <TOKEN>", second->info.port));
  EXPECT_EQ(manager.list_webdav().size(), 2u);

  EXPECT_TRUE(manager.stop_webdav(info.id));
  EXPECT_FALSE(manager.stop_webdav(info.id));
  EXPECT_EQ(manager.list_webdav(), std::vector<WebDavServerInfo>{second->info});
  // The port is free again at once.
  auto again = manager.start_webdav(container, 0, std::nullopt, port, false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->info.port, port);
  manager.stop_all();
  EXPECT_TRUE(manager.list_webdav().empty());
  manager.stop_all();
}

TEST(MountManager, RefusesVolumesItCannotServe) {
  MountManager manager;
  const auto missing = manager.start_webdav(test::drive_container(), 7, std::nullopt, 0, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), test::drive_container()->open_volume(7).error().message());
  EXPECT_TRUE(manager.list_webdav().empty());

  const auto encrypted = testing::gunzipped_fixture("apfs/dissect-encrypted.bin.gz");
  if (!encrypted) GTEST_SKIP() << "fixture apfs/dissect-encrypted.bin.gz not found";
  const auto session = core::ApfsSession::open(*encrypted);
  ASSERT_TRUE(session);
  const auto locked = manager.start_webdav((*session)->container(), 0, std::nullopt, 0, false);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "Volume is encrypted and locked. Unlock it before starting Virtual Drive.");

  const auto not_a_folder = manager.start_webdav_host_dir("/nonexistent/folder", 0, "Data", 0, false);
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error(), "Mount root '/nonexistent/folder' is not an accessible directory.");
}

TEST(WebDavHandle, RefusesTheThirtyThirdConnectionAndStopsTheRest) {
  const std::size_t fds_before = count_entries("/proc/self/fd");
  const std::size_t threads_before = count_entries("/proc/self/task");
  {
    auto drive = WebDavHandle::start(test::drive_container(), 0, std::nullopt, 0, false);
    ASSERT_TRUE(drive) << drive.error();
    const std::uint16_t port = (*drive)->info().port;
    // 32 clients that send nothing hold every slot.
    std::vector<host::UniqueFd> silent;
    for (std::size_t i = 0; i < kMaxConnectionsPerDrive; ++i) silent.push_back(test::connect_to(port));
    // A client may be admitted before the accept thread has taken all 32:
    // a request answered 200 means a slot was still free; try until refused.
    test::Reply refused;
    for (int attempt = 0; attempt < 100 && refused.status != "503 Service Unavailable"; ++attempt)
      refused = test::get(port, "/ten.txt");
    EXPECT_EQ(refused.status, "503 Service Unavailable");
    EXPECT_EQ(refused.body, "Too many concurrent connections");

    // The stop shuts the silent ones down: they end without an answer.
    (*drive)->stop();
    for (const auto& socket : silent) {
      const test::Reply reply = test::parse_reply(test::receive_all(socket.get()));
      EXPECT_TRUE(reply.status.empty() || reply.status.starts_with("431")) << reply.status;
    }
    // The port is free and nothing answers there.
    EXPECT_FALSE(test::try_connect(port).valid());
  }
  EXPECT_TRUE(settles_to("/proc/self/task", threads_before));
  EXPECT_TRUE(settles_to("/proc/self/fd", fds_before));
}

TEST(WebDavHandle, StopLetsAnswersFinishAndRefusesNewClients) {
  const std::size_t threads_before = count_entries("/proc/self/task");
  auto drive = WebDavHandle::start(test::drive_container(), 0, std::nullopt, 0, false);
  ASSERT_TRUE(drive) << drive.error();
  const std::uint16_t port = (*drive)->info().port;
  // Clients that reset mid-answer: the drive notices and frees their slots.
  for (int i = 0; i < 40; ++i) {
    host::UniqueFd socket = test::connect_to(port);
    test::send_text(socket.get(), "GET /big.bin HTTP/1.1\r\n\r\n");
    char some[100];
    (void)::recv(socket.get(), some, sizeof some, 0);
    const linger reset{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  EXPECT_EQ(test::get(port, "/ten.txt").body, "0123456789");

  // Readers whose answers have begun, and a client that never asks.
  std::vector<std::pair<host::UniqueFd, std::string>> readers;
  for (int i = 0; i < 4; ++i) {
    host::UniqueFd socket = test::connect_to(port);
    test::send_text(socket.get(), "GET /big.bin HTTP/1.1\r\n\r\n");
    char first[100];
    const ssize_t got = ::recv(socket.get(), first, sizeof first, 0);
    ASSERT_GT(got, 0);
    readers.emplace_back(std::move(socket), std::string(first, static_cast<std::size_t>(got)));
  }
  const host::UniqueFd silent = test::connect_to(port);
  // The stop returns while the readers still have most of their answers
  // to take; the port refuses new clients at once.
  (*drive)->stop();
  EXPECT_FALSE(test::try_connect(port).valid());

  const auto view = test::drive_container()->open_volume(0);
  ASSERT_TRUE(view);
  const auto expected = (*view)->read_file_all("/big.bin");
  ASSERT_TRUE(expected);
  const std::string whole(reinterpret_cast<const char*>(expected->data()), expected->size());
  for (auto& [socket, raw] : readers) {
    raw += test::receive_all(socket.get());
    const test::Reply reply = test::parse_reply(raw);
    EXPECT_EQ(reply.status, "200 OK");
    EXPECT_TRUE(reply.body == whole) << reply.body.size() << " of " << whole.size() << " bytes";
  }
  // The client that had not asked yet is let go without an answer.
  EXPECT_EQ(test::receive_all(silent.get()), "");
  readers.clear();
  drive->reset();
  EXPECT_TRUE(settles_to("/proc/self/task", threads_before));
}

// A 1 GiB file that costs next to nothing to store: a block of "h", a hole
// of 1 GiB, then "tail".
constexpr std::uint64_t kHugeHead = 4096;
constexpr std::uint64_t kHugeHole = std::uint64_t{1} << 30;
constexpr std::uint64_t kHugeSize = kHugeHead + kHugeHole + 4;

// Reads a download of the huge file to its end; true when it is exactly
// head, hole and tail.
bool reads_huge_file(std::FILE* pipe) {
  std::vector<char> piece(1 << 20);
  const std::vector<char> zeros(piece.size(), '\0');
  std::uint64_t at = 0;
  for (;;) {
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), pipe);
    if (got == 0) break;
    const bool in_hole = at >= kHugeHead && at + got <= kHugeHead + kHugeHole;
    if (in_hole && std::memcmp(piece.data(), zeros.data(), got) != 0) return false;
    for (std::size_t i = 0; i < got && !in_hole; ++i) {
      const std::uint64_t here = at + i;
      const char expected = here < kHugeHead                ? 'h'
                            : here >= kHugeHead + kHugeHole ? "tail"[here - kHugeHead - kHugeHole]
                                                            : '\0';
      if (here >= kHugeSize || piece[i] != expected) return false;
    }
    at += got;
  }
  return at == kHugeSize;
}

// A download through curl that is under way when its drive stops, or when
// the source it reads is closed and then every drive stops, arrives whole;
// the stop does not wait for it and the port refuses new clients at once.
TEST(MountManager, ADownloadUnderWayOutlivesItsDrive) {
  if (testing::run_command({"curl", "--version"}).exit_code != 0) GTEST_SKIP() << "curl is not installed";
  testing::TempDir dir;
  const std::filesystem::path folder = dir.path() / "served";
  std::filesystem::create_directories(folder);
  {
    std::ofstream file(folder / "huge.bin", std::ios::binary);
    file << std::string(kHugeHead, 'h');
    file.seekp(static_cast<std::streamoff>(kHugeHead + kHugeHole));
    file << "tail";
  }
  const std::string description = fmt::format(
      R"({{"volumes": [{{"name": "Huge", "entries": [{{"path": "/huge.bin", "kind": "file",
           "segments": [{{"text": "{}"}}, {{"hole": {}}}, {{"text": "tail"}}]}}]}}]}})",
      std::string(kHugeHead, 'h'), kHugeHole);
  testing::write_file(
      dir.path() / "huge.json",
      std::vector<std::byte>(reinterpret_cast<const std::byte*>(description.data()),
                             reinterpret_cast<const std::byte*>(description.data()) + description.size()));
  ASSERT_EQ(testing::run_command({VANDREL_APFS_FIXTURE, "write", (dir.path() / "huge.json").string(),
                                  (dir.path() / "huge.img").string()})
                .exit_code,
            0);

  for (const bool close_source : {false, true}) {
    SCOPED_TRACE(close_source ? "the source closes" : "the drive stops");
    MountManager manager;
    auto session = core::ApfsSession::open(dir.path() / "huge.img");
    ASSERT_TRUE(session);
    const auto started = close_source ? manager.start_webdav((*session)->container(), 0, std::nullopt, 0, false)
                                      : manager.start_webdav_host_dir(folder, 0, "Served", 0, false);
    ASSERT_TRUE(started) << started.error();
    const std::uint16_t port = started->info.port;
    const std::filesystem::path download = dir.path() / "download.bin";
    std::filesystem::remove(download);
    std::FILE* curl =
        ::popen(fmt::format("curl -sS --fail -o '{}' {}huge.bin", download.string(), started->info.url).c_str(), "r");
    ASSERT_NE(curl, nullptr);
    // The answer has begun once its first bytes have reached the file; the
    // rest of the gigabyte is still on its way.
    for (int i = 0; i < 3000; ++i) {
      std::error_code error;
      if (std::filesystem::file_size(download, error) > 0 && !error) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (close_source) {
      session->reset();
      manager.stop_all();
    } else {
      EXPECT_TRUE(manager.stop_webdav(started->info.id));
    }
    EXPECT_TRUE(manager.list_webdav().empty());
    EXPECT_FALSE(test::try_connect(port).valid());
    EXPECT_EQ(::pclose(curl), 0);
    std::FILE* file = std::fopen(download.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(reads_huge_file(file));
    std::fclose(file);
    std::filesystem::remove(download);
  }
}

TEST(WebDavHandle, ServesThirtyTwoClientsAtOnceWholly) {
  auto drive = WebDavHandle::start(test::drive_container(), 0, std::nullopt, 0, false);
  ASSERT_TRUE(drive) << drive.error();
  const std::uint16_t port = (*drive)->info().port;
  const auto view = test::drive_container()->open_volume(0);
  ASSERT_TRUE(view);
  const auto expected = (*view)->read_file_all("/big.bin");
  ASSERT_TRUE(expected);
  const std::string whole(reinterpret_cast<const char*>(expected->data()), expected->size());
  // Every fourth client reads slowly, in small pieces, so the drive's sends
  // block on a full socket buffer while the others go on.
  std::vector<std::string> bodies(kMaxConnectionsPerDrive);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    clients.emplace_back([&, i] {
      const host::UniqueFd socket = test::connect_to(port);
      test::send_text(socket.get(), "GET /big.bin HTTP/1.1\r\n\r\n");
      std::string raw;
      char piece[4096];
      for (;;) {
        const ssize_t got = ::recv(socket.get(), piece, i % 4 == 0 ? 1024 : sizeof piece, 0);
        if (got <= 0) break;
        raw.append(piece, static_cast<std::size_t>(got));
        if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      bodies[i] = test::parse_reply(raw).body;
    });
  }
  for (auto& client : clients) client.join();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bodies[i].size(), whole.size());
    EXPECT_TRUE(bodies[i] == whole);
  }
}

TEST(WebDavHandle, OneDeadlineCoversTheWholeRequestHead) {
  auto drive = WebDavHandle::start(test::drive_container(), 0, std::nullopt, 0, false);
  ASSERT_TRUE(drive) << drive.error();
  const std::uint16_t port = (*drive)->info().port;
  // Each byte comes well within any per-receive time-out, yet the head as a
  // whole would take longer than the drive allows.
  const host::UniqueFd trickle = test::connect_to(port);
  const std::string head = "GET /ten.txt HTTP/1.1\r\nX-Slow: " + std::string(200, 'z');
  std::size_t sent = 0;
  for (; sent < head.size(); ++sent) {
    pollfd answered{.fd = trickle.get(), .events = POLLIN, .revents = 0};
    if (::poll(&answered, 1, 0) != 0) break;
    if (::send(trickle.get(), head.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LT(sent, head.size()) << "the drive waited for the whole trickled head";
  const test::Reply reply = test::parse_reply(test::receive_all(trickle.get()));
  EXPECT_EQ(reply.status, "431 Request Header Fields Too Large");
}

}  // namespace
}  // namespace vandrel::drive
