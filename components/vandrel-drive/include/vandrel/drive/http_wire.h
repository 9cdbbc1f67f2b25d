#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vandrel/host/bytes.h"

namespace vandrel::drive {

// The longest request or header line, its line feed included.
inline constexpr std::size_t kMaxLineBytes = 8192;

// A buffered reader of request lines over a socket, with one deadline for the
// whole request head: a client that trickles bytes cannot hold its connection
// longer than the deadline allows, however slowly it sends.
class LineReader {
 public:
  LineReader(int socket, std::chrono::steady_clock::time_point deadline) : socket_(socket), deadline_(deadline) {}

  enum class Status { line, end_of_stream, failure };
  struct Result {
    Status status = Status::failure;
    std::string line;  // with its line feed when one was read; invalid UTF-8 as U+FFFD
  };

  // One line of at most kMaxLineBytes. A receive error, the deadline, or a
  // longer line is a failure; an end of stream after some bytes gives them.
  [[nodiscard]] Result read_bounded_line();

 private:
  // Fills the buffer with one receive; false on error or deadline, and
  // `closed` set on end of stream.
  [[nodiscard]] bool fill(bool& closed);

  int socket_;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<char> buffer_ = std::vector<char>(8192);
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sends all bytes: a send interrupted by a signal is repeated, one that
// accepts nothing fails. The error is the errno value. With `more` the bytes
// wait for the next send to fill a packet (a head before its body).
[[nodiscard]] std::expected<void, int> send_all(int socket, std::string_view bytes, bool more = false);

// A complete answer with the fixed security headers, `extra` in order, and
// `content_length` (the body's own length unless a HEAD announces a size).
[[nodiscard]] std::expected<void, int> write_simple_response(int socket, std::string_view status,
                                                             const HeaderList& extra, std::string_view body,
                                                             std::optional<std::uint64_t> content_length = {});

// The head of an answer whose body follows in chunks (ChunkedWriter): the
// fixed security headers, "Transfer-Encoding: chunked" and `extra` in order.
[[nodiscard]] std::expected<void, int> write_chunked_head(int socket, std::string_view status, const HeaderList& extra);

// A body written to the socket as it is produced, in chunks of about
// kChunkBytes, so that no answer is ever held whole. After a failed send
// everything is dropped; the producer may ask failed() to stop early. A body
// that is not finished ends without its last chunk, which a client sees as
// an incomplete answer rather than a short one.
class ChunkedWriter {
 public:
  static constexpr std::size_t kChunkBytes = 64 * 1024;
  explicit ChunkedWriter(int socket) : socket_(socket) { buffer_.reserve(kChunkBytes + 4096); }

  // The text to append to; call flush_if_full() after appending.
  [[nodiscard]] std::string& text() { return buffer_; }
  void flush_if_full();
  [[nodiscard]] bool failed() const { return failed_; }
  // Sends what is left and the last chunk; false when any send failed.
  bool finish();

 private:
  void flush();

  int socket_;
  std::string buffer_;
  bool failed_ = false;
};

// A Host value naming this machine's loopback: 127.0.0.1, localhost or [::1],
// with any port.
[[nodiscard]] bool is_allowed_localhost_host(std::string_view host);

// Whether a browser's Origin (and Sec-Fetch-Site, when sent) show a request
// made by a page of the drive itself: the origin must be exactly
// "http://127.0.0.1:PORT" or "http://localhost:PORT" with the drive's port.
// "null", other ports and other schemes are refused, and so is a
// Sec-Fetch-Site of "cross-site" or "same-site". Native clients send neither
// header and pass.
[[nodiscard]] bool is_allowed_origin(std::optional<std::string_view> origin,
                                     std::optional<std::string_view> sec_fetch_site, std::uint16_t port);

// "%XX" with two hex digits becomes its byte; any other "%" stays. Invalid
// UTF-8 in the result becomes U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view text);

// Every byte but A-Z a-z 0-9 - . / _ ~ as "%XX" with upper-case digits.
[[nodiscard]] std::string percent_encode_path(std::string_view path);

// The first range of a "bytes=" value over an entity of `size` bytes, end
// inclusive; nothing for an empty entity, a malformed value or one that
// cannot be satisfied (the whole entity is sent then).
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view value,
                                                                                 std::uint64_t size);

// The text with A-Z as a-z; every other byte as it is.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// The text split at Unicode white space, empty pieces dropped.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace vandrel::drive
