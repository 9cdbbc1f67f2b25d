#include "kept_replies.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "page_policy.h"

namespace vandrel::app {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Parts of about `part_size` bytes each. A cut moves back to the start of the
// UTF-8 sequence it would split (at most three bytes; a text that is not
// UTF-8 is cut where it falls).
Ranges text_parts(std::string_view text, std::size_t part_size) {
  Ranges parts;
  std::size_t at = 0;
  while (text.size() - at > part_size) {
    std::size_t cut = at + part_size;
    for (int back = 0; back < 3 && is_continuation(text[cut]); ++back) --cut;
    if (is_continuation(text[cut])) cut = at + part_size;
    parts.emplace_back(at, cut);
    at = cut;
  }
  parts.emplace_back(at, text.size());
  return parts;
}

// For a compact JSON array, parts of whole items of about `part_size` bytes
// each: the part's items without the array's brackets, cut at the commas
// between items, so that each part in brackets is an array of its own. Empty
// when the text is not an array of at least one item or its brackets and
// quotes do not pair up.
Ranges item_parts(std::string_view text, std::size_t part_size) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return {};
  Ranges parts;
  std::size_t start = 1;
  int depth = 0;
  bool quoted = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (quoted) {
      // To the closing quote: the next one not escaped by an odd run of backslashes.
      at = text.find('"', at);
      if (at == std::string_view::npos) return {};
      std::size_t slashes = 0;
      while (text[at - 1 - slashes] == '\\') ++slashes;
      quoted = slashes % 2 == 1;
      continue;
    }
    const char c = text[at];
    switch (c) {
      case '"':
        quoted = true;
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (--depth == 0 && at + 1 != text.size()) return {};
        break;
      case ',':
        if (depth == 1 && at - start >= part_size) {
          parts.emplace_back(start, at);
          start = at + 1;
        }
        break;
      default:
        break;
    }
  }
  if (depth != 0 || quoted) return {};
  parts.emplace_back(start, text.size() - 1);
  return parts;
}

}  // namespace

std::expected<ReplyPartRequest, std::string> decode_part_request(std::string_view args_json) {
  const auto args = nlohmann::json::parse(args_json, nullptr, false);
  const auto token = args.is_object() ? args.find("token") : args.end();
  const auto index = args.is_object() ? args.find("index") : args.end();
  if (!args.is_object() || token == args.end() || !token->is_string() || index == args.end() ||
      !index->is_number_unsigned())
    return std::unexpected(
        fmt::format("invalid arguments for {}: expected a text \"token\" and an integer \"index\"", kReplyPartCall));
  return ReplyPartRequest{.token = token->get<std::string>(), .index = index->get<std::size_t>()};
}

KeptReplies::KeptReplies(std::size_t part_size) : part_size_(std::max<std::size_t>(part_size, 4)) {}

std::expected<KeptReply, std::string> KeptReplies::keep(std::string&& text) {
  // The same 16 bytes of the system's random source as a page nonce.
  auto token = make_nonce();
  if (!token) return std::unexpected(fmt::format("cannot make a reply token: {}", token.error()));
  Entry entry;
  entry.parts = item_parts(text, part_size_);
  const bool items = !entry.parts.empty();
  if (!items) entry.parts = text_parts(text, part_size_);
  entry.left = entry.parts.size();
  entry.taken.assign(entry.left, false);
  entry.text = std::make_shared<const std::string>(std::move(text));
  const KeptReply kept{.token = *token, .parts = entry.left, .items = items};
  kept_.insert_or_assign(std::move(*token), std::move(entry));
  return kept;
}

std::expected<ReplyPart, std::string> KeptReplies::take(std::string_view token, std::size_t index) {
  const auto found = kept_.find(token);
  if (found == kept_.end())
    return std::unexpected(
        std::string("the shell holds no reply under this token (unknown, already taken, or dropped "
                    "when the page loaded again)"));
  Entry& entry = found->second;
  if (index >= entry.taken.size())
    return std::unexpected(
        fmt::format("reply part {} does not exist: the reply has {} parts", index, entry.taken.size()));
  if (entry.taken[index]) return std::unexpected(fmt::format("reply part {} was already taken", index));
  entry.taken[index] = true;
  const auto [begin, end] = entry.parts[index];
  ReplyPart part{.text = entry.text, .offset = begin, .length = end - begin};
  if (--entry.left == 0) kept_.erase(found);
  return part;
}

}  // namespace vandrel::app
