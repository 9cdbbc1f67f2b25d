#pragma once
// Helpers of the drive tests: a test volume written by the fixture writer,
// and raw HTTP exchanges over loopback sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vandrel/core/volume/session.h"
#include "vandrel/host/unique_fd.h"
#include "vandrel/testing/fixtures.h"

namespace vandrel::drive::test {

// A container with one volume, "Drive Test", made once per test program.
// "@BROKEN@" stands for a zlib payload that cannot be inflated, so the
// details of /broken.txt read well and its bytes do not.
inline constexpr std::string_view kDriveDescription = R"({"seed": 7, "volumes": [{"name": "Drive Test", "entries": [
 {"path": "/ten.txt", "kind": "file", "text": "0123456789", "timeNs": 1717243200123456789},
 {"path": "/empty.bin", "kind": "file", "text": ""},
 {"path": "/<&'\".txt", "kind": "file", "text": "odd"},
 {"path": "/ctl\u0001name", "kind": "file", "text": "ctl"},
 {"path": "/a b", "kind": "directory"},
 {"path": "/a b/inner.txt", "kind": "file", "text": "inner"},
 {"path": "/page.html", "kind": "file", "text": "<script>alert(1)</script>"},
 {"path": "/big.bin", "kind": "file", "random": 1500000, "seed": 5},
 {"path": "/inline.bin", "kind": "file", "random": 700000, "seed": 9, "compression": {"kind": "raw-inline"}},
 {"path": "/fork.bin", "kind": "file", "random": 200000, "seed": 4, "compression": {"kind": "zlib-fork"}},
 {"path": "/link", "kind": "symlink", "target": "ten.txt"},
 {"path": "/pipe", "kind": "fifo"},
 {"path": "/broken.txt", "kind": "file", "text": "hello world",
  "compression": {"kind": "zlib-inline", "readyFiles": ["@BROKEN@"]}}
]}]})";

// The image's path; fails the calling test when it cannot be written.
inline std::filesystem::path drive_image() {
  static testing::TempDir* dir = new testing::TempDir();  // kept for the whole program
  const std::filesystem::path image = *dir / "drive.img";
  if (!std::filesystem::exists(image)) {
    const std::filesystem::path description = *dir / "drive.json";
    const std::filesystem::path broken = *dir / "broken.zlib";
    testing::write_file(broken, {std::byte{0x78}, std::byte{0x9c}, std::byte{0xff}, std::byte{0xff}, std::byte{0xff}});
    std::string text(kDriveDescription);
    text.replace(text.find("@BROKEN@"), 8, broken.string());
    testing::write_file(description,
                        std::vector<std::byte>(reinterpret_cast<const std::byte*>(text.data()),
                                               reinterpret_cast<const std::byte*>(text.data()) + text.size()));
    const auto written = testing::run_command({VANDREL_APFS_FIXTURE, "write", description.string(), image.string()});
    EXPECT_EQ(written.exit_code, 0) << "apfs-fixture could not write the test volume";
  }
  return image;
}

inline std::shared_ptr<core::ApfsContainer> drive_container() {
  auto session = core::ApfsSession::open(drive_image());
  EXPECT_TRUE(session) << (session ? "" : session.error().message());
  return session ? (*session)->container() : nullptr;
}

// A socket connected to the port on 127.0.0.1, or an invalid one.
inline host::UniqueFd try_connect(std::uint16_t port) {
  host::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) socket.reset();
  return socket;
}

inline host::UniqueFd connect_to(std::uint16_t port) {
  host::UniqueFd socket = try_connect(port);
  EXPECT_TRUE(socket.valid()) << "nothing listens on port " << port;
  return socket;
}

inline void send_text(int socket, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

inline std::string receive_all(int socket) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

struct Reply {
  std::string status;  // "404 Not Found"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string head;  // the bytes before the body
  std::string body;

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
  [[nodiscard]] std::size_t header_lines(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& header : headers) count += header.first == name ? 1 : 0;
    return count;
  }
};

// The body of a chunked answer, decoded; nothing when the chunks are not
// well formed or the last one is missing (an answer cut short).
inline std::optional<std::string> dechunk(std::string_view raw) {
  std::string body;
  for (;;) {
    const std::size_t line_end = raw.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    std::size_t size = 0;
    try {
      size = std::stoul(std::string(raw.substr(0, line_end)), nullptr, 16);
    } catch (...) {
      return std::nullopt;
    }
    raw.remove_prefix(line_end + 2);
    if (raw.size() < size + 2 || raw.substr(size, 2) != "\r\n") return std::nullopt;
    if (size == 0) return body;
    body.append(raw.substr(0, size));
    raw.remove_prefix(size + 2);
  }
}

inline Reply parse_reply(const std::string& raw) {
  Reply reply;
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.head = raw.substr(0, end + 4);
  reply.body = raw.substr(end + 4);
  if (reply.head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string::npos)
    reply.body = dechunk(reply.body).value_or("<incomplete chunked answer>");
  std::size_t at = raw.find("\r\n");
  const std::string status_line = raw.substr(0, at);
  if (status_line.starts_with("HTTP/1.1 ")) reply.status = status_line.substr(9);
  while (at < end) {
    const std::size_t next = raw.find("\r\n", at + 2);
    const std::string line = raw.substr(at + 2, next - at - 2);
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    at = next;
  }
  return reply;
}

// Sends the whole request, half-closes, and reads the answer to its end.
inline Reply http_exchange(std::uint16_t port, std::string_view request) {
  const host::UniqueFd socket = connect_to(port);
  send_text(socket.get(), request);
  ::shutdown(socket.get(), SHUT_WR);
  return parse_reply(receive_all(socket.get()));
}

inline Reply get(std::uint16_t port, std::string_view target, std::string_view more_headers = "") {
  return http_exchange(
      port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(more_headers) + "\r\n");
}

}  // namespace vandrel::drive::test
