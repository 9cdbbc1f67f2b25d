#include "kept_replies.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "page_policy.h"

namespace vandrel::app {
namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Where each part starts, and the text's end. A cut moves back to the start
// of the UTF-8 sequence it would split (at most three bytes; a text that is
// not UTF-8 is cut where it falls).
std::vector<std::size_t> part_bounds(std::string_view text, std::size_t part_size) {
  std::vector<std::size_t> bounds{0};
  std::size_t at = 0;
  while (text.size() - at > part_size) {
    std::size_t cut = at + part_size;
    for (int back = 0; back < 3 && is_continuation(text[cut]); ++back) --cut;
    if (is_continuation(text[cut])) cut = at + part_size;
    bounds.push_back(cut);
    at = cut;
  }
  bounds.push_back(text.size());
  return bounds;
}

}  // namespace

std::expected<ReplyPartRequest, std::string> decode_part_request(std::string_view args_json) {
  const auto args = nlohmann::json::parse(args_json, nullptr, false);
  const auto token = args.is_object() ? args.find("token") : args.end();
  const auto index = args.is_object() ? args.find("index") : args.end();
  if (!args.is_object() || token == args.end() || !token->is_string() || index == args.end() ||
      !index->is_number_unsigned())
    return std::unexpected(fmt::format("invalid arguments for {}: expected a text \"token\" and an integer \"index\"",
                                       kReplyPartCall));
  return ReplyPartRequest{.token = token->get<std::string>(), .index = index->get<std::size_t>()};
}

KeptReplies::KeptReplies(std::size_t part_size) : part_size_(std::max<std::size_t>(part_size, 4)) {}

std::expected<KeptReply, std::string> KeptReplies::keep(std::string&& text) {
  // The same 16 bytes of the system's random source as a page nonce.
  auto token = make_nonce();
  if (!token) return std::unexpected(fmt::format("cannot make a reply token: {}", token.error()));
  Entry entry;
  entry.bounds = part_bounds(text, part_size_);
  entry.left = entry.bounds.size() - 1;
  entry.taken.assign(entry.left, false);
  entry.text = std::make_shared<const std::string>(std::move(text));
  const KeptReply kept{.token = *token, .parts = entry.left};
  kept_.insert_or_assign(std::move(*token), std::move(entry));
  return kept;
}

std::expected<ReplyPart, std::string> KeptReplies::take(std::string_view token, std::size_t index) {
  const auto found = kept_.find(token);
  if (found == kept_.end())
    return std::unexpected(std::string("the shell holds no reply under this token (unknown, already taken, or dropped "
                                       "when the page loaded again)"));
  Entry& entry = found->second;
  if (index >= entry.taken.size())
    return std::unexpected(fmt::format("reply part {} does not exist: the reply has {} parts", index, entry.taken.size()));
  if (entry.taken[index]) return std::unexpected(fmt::format("reply part {} was already taken", index));
  entry.taken[index] = true;
  ReplyPart part{.text = entry.text, .offset = entry.bounds[index], .length = entry.bounds[index + 1] - entry.bounds[index]};
  if (--entry.left == 0) kept_.erase(found);
  return part;
}

}  // namespace vandrel::app
