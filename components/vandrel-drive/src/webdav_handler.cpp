// One request per connection: the head, the checks, the answer, the close.
#include "vandrel/drive/webdav_handler.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "vandrel/host/utf8.h"
#include "vandrel/drive/http_wire.h"
#include "vandrel/drive/webdav_documents.h"

namespace vandrel::drive {
namespace {

constexpr std::size_t kMaxHeaderLines = 64;
constexpr std::string_view kReadOnlyText =
    "Vandrel Virtual Drive is mounted read-only to protect APFS container integrity.";
// A file's bytes may be a hostile page or image: it gets no script, no
// plug-in and an origin of its own, whatever its type.
constexpr std::string_view kFileContentPolicy = "sandbox; default-src 'none'";
// After the answer, what the client still sends is read and dropped for at
// most this long and this much, so the close does not reset the connection
// and cut the answer short in the client's receive buffer.
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr std::size_t kLingerBytes = std::size_t{1} << 20;

struct Request {
  std::string method;
  std::string target;
  std::optional<std::string> host, origin, authorization, range, sec_fetch_site;
  std::string depth = "1";
};

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

void answer(int socket, std::string_view status, std::string_view body, const HeaderList& extra = {}) {
  (void)write_simple_response(socket, status, extra, body);
}

void not_found(int socket) { answer(socket, "404 Not Found", "Not Found"); }

bool has_credential(const Request& request, const CredentialDigest& expected) {
  if (!request.authorization || !request.authorization->starts_with("Basic ")) return false;
  const std::string_view credential = host::trim_white_space(std::string_view(*request.authorization).substr(6));
  CredentialDigest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(credential.data()), credential.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  // All 32 bytes are compared whatever differs first.
  return CRYPTO_memcmp(digest.data(), expected.data(), digest.size()) == 0;
}

// Reads the request line and headers; nothing when the connection is to be
// closed (after the 431 answer where one is due).
std::optional<Request> read_request(int socket) {
  LineReader reader(socket, std::chrono::steady_clock::now() + kRequestHeadDeadline);
  const LineReader::Result first = reader.read_bounded_line();
  if (first.status == LineReader::Status::end_of_stream) return std::nullopt;
  if (first.status == LineReader::Status::failure) {
    answer(socket, "431 Request Header Fields Too Large", "Header line too large");
    return std::nullopt;
  }
  const std::vector<std::string_view> tokens = split_white_space(first.line);
  if (tokens.size() < 2) return std::nullopt;
  Request request;
  request.method = ascii_upper(tokens[0]);
  request.target = std::string(tokens[1]);

  std::size_t lines = 0;
  for (;;) {
    const LineReader::Result next = reader.read_bounded_line();
    if (next.status == LineReader::Status::end_of_stream) break;
    if (next.status == LineReader::Status::failure) {
      answer(socket, "431 Request Header Fields Too Large", "Header too large");
      return std::nullopt;
    }
    const std::string_view line = host::trim_white_space(next.line);
    if (line.empty()) break;
    if (lines == kMaxHeaderLines) {
      answer(socket, "431 Request Header Fields Too Large", "Too many headers");
      return std::nullopt;
    }
    ++lines;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = ascii_lower(host::trim_white_space(line.substr(0, colon)));
    std::string value(host::trim_white_space(line.substr(colon + 1)));
    if (name == "host")
      request.host = std::move(value);
    else if (name == "origin")
      request.origin = std::move(value);
    else if (name == "authorization")
      request.authorization = std::move(value);
    else if (name == "depth")
      request.depth = std::move(value);
    else if (name == "range")
      request.range = std::move(value);
    else if (name == "sec-fetch-site")
      request.sec_fetch_site = std::move(value);
  }
  return request;
}

// Writes a document as it is made: `start`, a piece for `self` when given,
// a piece per entry of the folder `folder` when given, then `end`. Nothing of
// it is held whole. A folder that cannot be listed adds nothing; one whose
// listing fails after some entries leaves the answer unfinished, so the
// client sees it incomplete rather than short.
template <typename AppendEntry>
void stream_document(const ConnectionContext& context, std::string_view status, const HeaderList& headers,
                     std::string_view start, const core::FileEntry* self, std::optional<std::string_view> folder,
                     std::string_view end, const AppendEntry& append_entry) {
  const int socket = context.slot.socket();
  if (!write_chunked_head(socket, status, headers)) return;
  ChunkedWriter out(socket);
  out.text() += start;
  if (self) append_entry(out.text(), *self);
  if (folder) {
    std::size_t written = 0;
    const auto listed = source_visit_dir(context.source, *folder, [&](const core::FileEntry& entry) {
      append_entry(out.text(), entry);
      ++written;
      out.flush_if_full();
      return !out.failed();
    });
    if (!listed && written > 0) return;
  }
  out.text() += end;
  (void)out.finish();
}

void answer_propfind(const ConnectionContext& context, const Request& request, const std::string& path) {
  const auto entry = source_stat(context.source, path);
  if (!entry) return not_found(context.slot.socket());
  const bool children = entry->kind == core::FileKind::directory && request.depth != "0";
  stream_document(context, "207 Multi-Status", {{"Content-Type", "application/xml; charset=utf-8"}}, kPropfindStart,
                  &*entry, children ? std::optional<std::string_view>(entry->path) : std::nullopt, kPropfindEnd,
                  append_propfind_response);
}

void answer_head(const ConnectionContext& context, const std::string& path) {
  const int socket = context.slot.socket();
  const auto entry = source_stat(context.source, path);
  if (!entry) return answer(socket, "404 Not Found", "");
  HeaderList extra{{"Content-Type", std::string(guess_mime(entry->name, entry->kind))}, {"Accept-Ranges", "bytes"}};
  if (entry->kind != core::FileKind::directory) extra.emplace_back("Content-Security-Policy", kFileContentPolicy);
  (void)write_simple_response(socket, "200 OK", extra, "", entry->size_bytes);
}

void answer_get(const ConnectionContext& context, const Request& request, const std::string& path) {
  const int socket = context.slot.socket();
  const auto entry = source_stat(context.source, path);
  if (!entry) return not_found(socket);
  // Everything after the lookup goes by the path it found the entry under.
  const std::string& found = entry->path;
  if (entry->kind == core::FileKind::directory) {
    return stream_document(context, "200 OK",
                           {{"Content-Type", "text/html; charset=utf-8"},
                            {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"}},
                           html_index_start(found), nullptr, std::string_view(found), kHtmlIndexEnd, append_html_row);
  }

  const std::uint64_t size = entry->size_bytes;
  const auto range = request.range ? parse_range(*request.range, size) : std::nullopt;
  const std::uint64_t start = range ? range->first : 0;
  const std::uint64_t end = range ? range->second : (size == 0 ? 0 : size - 1);
  const std::uint64_t length = size == 0 ? 0 : end - start + 1;

  // The first piece is read before the head goes out: a file that cannot be
  // read at all is not found, rather than a success with a short body.
  host::Buffer piece;
  if (length > 0) {
    auto first = source_read_range(context.source, found, start, std::min(length, kReadStep));
    if (!first || first->empty()) return not_found(socket);
    piece = *std::move(first);
  }

  std::string head = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nAccept-Ranges: bytes\r\n"
      "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: {}\r\nConnection: close\r\n",
      range ? "206 Partial Content" : "200 OK", guess_mime(entry->name, entry->kind), length, kFileContentPolicy);
  if (range) head += fmt::format("Content-Range: bytes {}-{}/{}\r\n", start, end, size);
  head += "\r\n";
  if (!send_all(socket, head, true)) return;

  std::uint64_t offset = start;
  std::uint64_t remaining = length;
  while (remaining > 0) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), remaining));
    if (!send_all(socket, std::string_view(reinterpret_cast<const char*>(piece.data()), take))) return;
    remaining -= take;
    offset += take;
    if (remaining == 0) return;
    auto next = source_read_range(context.source, found, offset, std::min(remaining, kReadStep));
    if (!next || next->empty()) return;  // the client sees the connection end early
    piece = *std::move(next);
  }
}

void dispatch(const ConnectionContext& context, const Request& request) {
  const int socket = context.slot.socket();
  if (request.method == "OPTIONS")
    return answer(socket, "200 OK", "",
                  {{"DAV", "1"}, {"Allow", "OPTIONS, PROPFIND, GET, HEAD"}, {"MS-Author-Via", "DAV"}});
  if (request.method == "PUT" || request.method == "DELETE" || request.method == "MKCOL" || request.method == "MOVE" ||
      request.method == "COPY" || request.method == "LOCK" || request.method == "PROPPATCH")
    return answer(socket, "403 Forbidden", kReadOnlyText);
  if (request.method != "PROPFIND" && request.method != "GET" && request.method != "HEAD")
    return answer(socket, "405 Method Not Allowed", "Method Not Allowed");

  const std::string decoded = percent_decode(std::string_view(request.target).substr(0, request.target.find('?')));
  // A NUL cannot name anything on a volume or a host; it is refused before
  // it reaches a lookup that might cut the path short at it.
  if (decoded.find('\0') != std::string::npos)
    return answer(socket, "404 Not Found", request.method == "HEAD" ? "" : "Not Found");
  // The path goes to the source as sent: a volume's hrefs are built from
  // stored names, which may carry surrounding blanks or a backslash, and the
  // engine looks a path up as it stands before it reads it as typed.
  const std::string& path = decoded;
  if (request.method == "PROPFIND") return answer_propfind(context, request, path);
  if (request.method == "GET") return answer_get(context, request, path);
  return answer_head(context, path);
}

// Ends the sending side, then reads and drops what the client still sends,
// within bounds, so the close that follows is an orderly one.
void linger_close(int socket) {
  ::shutdown(socket, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
  std::size_t drained = 0;
  char sink[16384];
  while (drained < kLingerBytes) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    pollfd wait{.fd = socket, .events = POLLIN, .revents = 0};
    if (::poll(&wait, 1, static_cast<int>(left)) <= 0) return;
    const ssize_t got = ::recv(socket, sink, sizeof sink, 0);
    if (got <= 0) return;
    drained += static_cast<std::size_t>(got);
  }
}

}  // namespace

void handle_connection(ConnectionContext context) {
  const int socket = context.slot.socket();
  const auto request = read_request(socket);
  // A stop lets an answer under way finish but begins none.
  if (request && context.slot.begin_answer()) {
    if (request->host && !is_allowed_localhost_host(*request->host)) {
      answer(socket, "403 Forbidden", "Invalid Host header");
    } else if (!is_allowed_origin(request->origin, request->sec_fetch_site, context.port)) {
      answer(socket, "403 Forbidden", "Cross-origin access denied");
    } else if (context.require_auth && !has_credential(*request, context.credential_digest)) {
      answer(socket, "401 Unauthorized", "Authentication required",
             {{"WWW-Authenticate", "Basic realm=\"Vandrel Virtual Drive\""}});
    } else {
      dispatch(context, *request);
    }
  }
  linger_close(socket);
}

}  // namespace vandrel::drive
