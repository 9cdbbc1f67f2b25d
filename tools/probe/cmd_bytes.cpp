// vprobe size / vprobe read: the bytes of a source as the engine sees them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "probe.h"
#include "source.h"

namespace vandrel::probe {
namespace {

// Prints the source's size in bytes, a tab, and its kind.
int size_command(std::span<const std::string> args) {
  if (args.size() != 1) return fail("usage: vprobe size SOURCE");
  auto reader = open_probe_source(args[0]);
  if (!reader) return fail(reader.error().message());
  const auto kind = (*reader)->source_kind();
  std::printf("%llu\t%.*s\n", static_cast<unsigned long long>((*reader)->size()), static_cast<int>(kind.size()),
              kind.data());
  return 0;
}

int read_command(std::span<const std::string> args) {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // Needs exactly SOURCE, OFFSET and LENGTH, with both numbers parsed as unsigned 64-bit.
  if (args.size() != 3 || !parse_u64(args[1], offset) || !parse_u64(args[2], length))
    return fail("usage: vprobe read SOURCE OFFSET LENGTH");
  auto reader = open_probe_source(args[0]);
  if (!reader) return fail(reader.error().message());
  // Whole range checked first, then streamed in pieces so a large read needs
  // no large buffer.
  const std::uint64_t size = (*reader)->size();
  // This test cannot wrap around, unlike offset + length > size. With size 1000, offset 900 and
  // length 200, the length fits, but 900 > 800 rejects the range.
  if (length > size || offset > size - length)
    return fail(block::BlockError::out_of_bounds(offset, length, size).message());
  constexpr std::uint64_t kPiece = 1 << 20;
  // The buffer is at most 1 MiB, and smaller for short reads. A zero length allocates nothing,
  // skips the loop and writes nothing.
  std::vector<std::byte> buffer(static_cast<std::size_t>(std::min(length, kPiece)));
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t count = static_cast<std::size_t>(std::min(length - done, kPiece));
    auto read = (*reader)->read_exact_at(offset + done, std::span(buffer.data(), count));
    if (!read) return fail(read.error().message());
    // Each piece goes to standard output before the next is read, so a failed write stops the read
    // early.
    if (!write_all(buffer.data(), count)) return fail("cannot write to standard output");
    done += count;
  }
  return 0;
}

}  // namespace

VANDREL_PROBE_COMMAND("size", "size SOURCE", size_command);
VANDREL_PROBE_COMMAND("read", "read SOURCE OFFSET LENGTH", read_command);

}  // namespace vandrel::probe
