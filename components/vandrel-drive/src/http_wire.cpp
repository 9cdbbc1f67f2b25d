/*
 * Low-level HTTP pieces for the drive's server: reading request lines from a socket under one
 * deadline, sending whole buffers, writing answer heads with a length or in chunks, and checking
 * Host, Origin and Sec-Fetch-Site against the loopback address. LineReader keeps a window start_
 * to end_ of its buffer that fill refills only once it is drained. ChunkedWriter carries a sticky
 * failure flag, so after one failed send nothing more is written. The text helpers cover ASCII
 * lowering, percent coding of paths, one byte range and Unicode white space.
 */
#include "vandrel/drive/http_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "vandrel/host/utf8.h"

namespace vandrel::drive {
namespace {

// A decimal number of at most 64 bits with an optional leading "+".
std::optional<std::uint64_t> parse_position(std::string_view text) {
  // std::from_chars takes no sign for an unsigned value, so one leading "+" is dropped here; "+"
  // alone or "++5" is still refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow past 64 bits, a minus sign or any trailing byte rejects the whole text, so "12a"
  // gives no value.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Returns -1 for anything that is not a hexadecimal digit; percent_decode then keeps the '%' as
// text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool LineReader::fill(bool& closed) {
  closed = false;
  for (;;) {
    // The time left is measured again on every pass, so interrupted and empty waits all count
    // against the same deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{.fd = socket_, .events = POLLIN, .revents = 0};
    // Each wait is capped at 60 seconds; a timeout only loops back to the deadline check.
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (ready == 0) continue;  // the loop head sees the deadline
      return false;
    }
    // fill is called only when the window is drained, so reading over the buffer from index 0
    // loses no unread bytes.
    const ssize_t got = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
    if (got < 0) return false;  // no retry, whatever the error
    // Zero bytes means the peer closed: success with closed set and the window left empty, so a
    // later call reads again and sees the close once more.
    if (got == 0) {
      closed = true;
      return true;
    }
    start_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }
}

LineReader::Result LineReader::read_bounded_line() {
  std::string collected;
  for (;;) {
    if (start_ == end_) {
      bool closed = false;
      if (!fill(closed)) return {.status = Status::failure, .line = {}};
      if (closed) {
        // A close after a partial line hands back what was gathered, without a newline; the next
        // call then gets end_of_stream.
        if (collected.empty()) return {.status = Status::end_of_stream, .line = {}};
        return {.status = Status::line, .line = host::to_valid_utf8(collected)};
      }
    }
    const char* begin = buffer_.data() + start_;
    const char* stop = buffer_.data() + end_;
    const char* newline = std::find(begin, stop, '\n');
    // take covers the bytes up to and including the newline, or the whole window when there is
    // none; a returned line keeps its '\n' and any '\r' before it.
    const std::size_t take = static_cast<std::size_t>(newline - begin) + (newline != stop ? 1 : 0);
    // The cap is checked before appending, so an overlong line fails without the string growing
    // past kMaxLineBytes.
    if (collected.size() + take > kMaxLineBytes) return {.status = Status::failure, .line = {}};
    collected.append(begin, take);
    start_ += take;
    if (newline != stop) return {.status = Status::line, .line = host::to_valid_utf8(collected)};
  }
}

std::expected<void, int> send_all(int socket, std::string_view bytes, bool more) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error rather than a signal;
    // MSG_MORE asks the kernel to hold the bytes for what follows.
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return std::unexpected(errno);
    // A send of zero bytes would loop forever, so it is reported as a broken pipe.
    if (sent == 0) return std::unexpected(EPIPE);
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

namespace {

// The head of an answer: status, the fixed security headers, the length line
// given, `extra` in order, and the empty line.
std::string response_head(std::string_view status, std::string_view length_line, const HeaderList& extra) {
  // Every head also announces Connection: close.
  std::string head = fmt::format(
      "HTTP/1.1 {}\r\n{}\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
      "Referrer-Policy: no-referrer\r\nConnection: close\r\n",
      status, length_line);
  for (const auto& [name, value] : extra) head += fmt::format("{}: {}\r\n", name, value);
  head += "\r\n";
  return head;
}

}  // namespace

std::expected<void, int> write_simple_response(int socket, std::string_view status, const HeaderList& extra,
                                               std::string_view body, std::optional<std::uint64_t> content_length) {
  // The announced length is content_length when given, otherwise the body's size, so the two may
  // differ.
  const std::string head =
      response_head(status, fmt::format("Content-Length: {}", content_length.value_or(body.size())), extra);
  // The head waits for the body so that a small answer leaves in one packet;
  // the body is sent from where it lies, never copied behind the head.
  if (auto sent = send_all(socket, head, !body.empty()); !sent) return sent;
  return send_all(socket, body);
}

std::expected<void, int> write_chunked_head(int socket, std::string_view status, const HeaderList& extra) {
  return send_all(socket, response_head(status, "Transfer-Encoding: chunked", extra), true);
}

void ChunkedWriter::flush() {
  if (failed_ || buffer_.empty()) return;
  // The size line is hexadecimal: a 4096-byte buffer goes out as "1000\r\n", then the data and its
  // closing CRLF.
  const std::string size_line = fmt::format("{:x}\r\n", buffer_.size());
  buffer_ += "\r\n";
  // failed_ stays set once any send fails, so later flushes send nothing.
  failed_ = !send_all(socket_, size_line, true) || !send_all(socket_, buffer_);
  buffer_.clear();
}

void ChunkedWriter::flush_if_full() {
  if (buffer_.size() >= kChunkBytes) flush();
}

bool ChunkedWriter::finish() {
  flush();
  // The zero-size chunk and empty trailer end the body; they are not sent after an earlier
  // failure.
  failed_ = failed_ || !send_all(socket_, "0\r\n\r\n");
  return !failed_;
}

bool is_allowed_localhost_host(std::string_view host) {
  const std::string text = ascii_lower(host::trim_white_space(host));
  if (text.empty()) return false;
  // For the bracketed IPv6 loopback only "[::1]" alone or followed by ':' passes, so "[::1]x" is
  // refused.
  if (text.starts_with("[::1]")) return text.size() == 5 || text[5] == ':';
  const std::string_view name = std::string_view(text).substr(0, text.find(':'));
  return name == "127.0.0.1" || name == "localhost";
}

bool is_allowed_origin(std::optional<std::string_view> origin, std::optional<std::string_view> sec_fetch_site,
                       std::uint16_t port) {
  if (sec_fetch_site) {
    const std::string site = ascii_lower(host::trim_white_space(*sec_fetch_site));
    // A cross-site or same-site marking refuses the request whatever Origin says; any other value
    // goes on to the Origin check.
    if (site == "cross-site" || site == "same-site") return false;
  }
  if (!origin) return true;
  const std::string text = ascii_lower(host::trim_white_space(*origin));
  return text == fmt::format("http://127.0.0.1:{}", port) || text == fmt::format("http://localhost:{}", port);
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' is decoded only with two more characters after it, both hex; "%4" at the end or "%zz"
    // is kept as text.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Decoded bytes may form ill-formed UTF-8, so the result is made valid before it leaves.
  return host::to_valid_utf8(bytes);
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // Letters, digits, "-._~" and '/' pass through; every other byte, each UTF-8 byte on its own,
    // becomes %XX in upper-case hex, so a space becomes "%20".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '/' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
    }
  }
  return out;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view value, std::uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  // An empty file has no satisfiable range, and only the "bytes=" unit is accepted.
  if (size == 0 || !value.starts_with(kPrefix)) return std::nullopt;
  std::string_view first_range = value.substr(kPrefix.size());
  // Only the first range of a list counts: "bytes=0-9,20-29" yields 0 to 9.
  first_range = host::trim_white_space(first_range.substr(0, first_range.find(',')));
  const std::size_t dash = first_range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view before = first_range.substr(0, dash);
  const std::string_view after = first_range.substr(dash + 1);
  if (!before.empty()) {
    const auto first = parse_position(before);
    if (!first || *first >= size) return std::nullopt;
    std::uint64_t end = size - 1;
    if (!after.empty()) {
      const auto last = parse_position(after);
      if (!last) return std::nullopt;
      // An end past the file is cut to the last byte: "bytes=900-2000" on 1000 bytes gives 900 to
      // 999, and "bytes=0-" gives the whole file.
      end = std::min(end, *last);
    }
    if (end < *first) return std::nullopt;
    return std::pair{*first, end};
  }
  const auto suffix = parse_position(after);
  // A suffix "-N" means the last N bytes: "bytes=-500" on 1000 bytes gives 500 to 999, and a
  // suffix larger than the file gives all of it.
  if (!suffix || *suffix == 0) return std::nullopt;
  return std::pair{*suffix > size ? 0 : size - *suffix, size - 1};
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  std::int32_t piece_start = -1;
  while (at < length) {
    const std::int32_t here = at;
    UChar32 c = 0;
    // U8_NEXT moves at past one code point; an ill-formed sequence yields a negative c and counts
    // as part of a piece, not a separator.
    U8_NEXT(bytes, at, length, c);
    const bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (space && piece_start >= 0) {
      pieces.push_back(
          text.substr(static_cast<std::size_t>(piece_start), static_cast<std::size_t>(here - piece_start)));
      piece_start = -1;
    } else if (!space && piece_start < 0) {
      piece_start = here;
    }
  }
  // Pieces are views into text, valid only while it is; runs of white space give no empty pieces.
  if (piece_start >= 0) pieces.push_back(text.substr(static_cast<std::size_t>(piece_start)));
  return pieces;
}

}  // namespace vandrel::drive
