// libFuzzer target: the drive's request reader and the parsers of what it
// reads. The input is sent over a socket pair and read back line by line as
// a request head is; every line, and the pieces a request is made of, go
// through the parsers of targets, hosts, origins and ranges.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vandrel/host/unique_fd.h"
#include "vandrel/host/utf8.h"
#include "vandrel/drive/http_wire.h"

namespace {

using namespace vandrel::drive;

void check(bool holds) {
  if (!holds) std::abort();
}

void parse_line(std::string_view line) {
  for (const std::string_view token : split_white_space(line)) {
    check(!token.empty());
    const std::string decoded = percent_decode(token.substr(0, token.find('?')));
    check(vandrel::host::to_valid_utf8(decoded) == decoded);
    // An encoded path decodes back to itself.
    check(percent_decode(percent_encode_path(decoded)) == decoded);
    (void)is_allowed_localhost_host(token);
    (void)is_allowed_origin(token, std::nullopt, 8080);
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{10}, ~std::uint64_t{0}}) {
      if (const auto range = parse_range(token, size)) check(range->first <= range->second && range->second < size);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  const vandrel::host::UniqueFd reader_end(ends[0]);
  vandrel::host::UniqueFd writer_end(ends[1]);
  // The input fits in the pair's buffer (max_len is kept below it).
  if (!send_all(writer_end.get(), std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  writer_end.reset();

  LineReader reader(reader_end.get(), std::chrono::steady_clock::now() + std::chrono::seconds{10});
  std::size_t taken = 0;
  for (;;) {
    const LineReader::Result result = reader.read_bounded_line();
    if (result.status != LineReader::Status::line) break;
    check(!result.line.empty());
    check(vandrel::host::to_valid_utf8(result.line) == result.line);
    // A line ends at its line feed, and holds no other.
    const std::size_t feed = result.line.find('\n');
    check(feed == std::string::npos || feed + 1 == result.line.size());
    parse_line(result.line);
    if (++taken > size) std::abort();  // every line consumes input
  }
  return 0;
}
