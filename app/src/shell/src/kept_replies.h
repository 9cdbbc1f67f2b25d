#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vandrel::app {

// Replies at least this long are kept and taken by the page in parts; shorter
// ones go back whole with their call.
inline constexpr std::size_t kKeptReplyThreshold = 1u << 20;
// The length of one part. One very long string costs the window far more than
// the same text in parts of this size, taken one after another. The page
// parses each part of an array as it comes: short parts start that parse
// sooner and leave less of it after the last part has come.
inline constexpr std::size_t kReplyPartSize = 512u << 10;

// When a reply is kept, and the length of its parts.
struct ReplyParts {
  std::size_t threshold = kKeptReplyThreshold;
  std::size_t part_size = kReplyPartSize;
};

// The shell's call through which the page takes one part of a kept reply:
// args {token, index}, answered with the part's text.
inline constexpr std::string_view kReplyPartCall = "shell:reply_part";

struct ReplyPartRequest {
  std::string token;
  std::size_t index = 0;
};

// Reads the arguments of a part call: a text "token" and an integer "index".
[[nodiscard]] std::expected<ReplyPartRequest, std::string> decode_part_request(std::string_view args_json);

// One part of a kept reply: a range of its text, which the handle keeps alive.
struct ReplyPart {
  std::shared_ptr<const std::string> text;
  std::size_t offset = 0;
  std::size_t length = 0;

  [[nodiscard]] std::string_view view() const { return std::string_view(*text).substr(offset, length); }
};

// What the page is told of a kept reply instead of its text. With `items`
// the reply is a JSON array and each part holds whole items of it, without
// the brackets: the page can parse each part as it comes ("[" part "]") and
// join the arrays. Otherwise the parts are pieces of the text, to be joined
// before the parse.
struct KeptReply {
  std::string token;
  std::size_t parts = 0;
  bool items = false;
};

// Long reply texts of the page's calls, held under a random token of 128
// bits until the page has taken each part once. A part is cut only between
// whole UTF-8 sequences. Everything is dropped when the page loads again.
// Not thread-safe: used on the window's main loop only.
class KeptReplies {
 public:
  explicit KeptReplies(std::size_t part_size = kReplyPartSize);

  // Keeps `text`, taking it over; fails, leaving `text` as it was, only when
  // the system's random source does.
  [[nodiscard]] std::expected<KeptReply, std::string> keep(std::string&& text);
  // Part `index` of the reply under `token`. Each part is given once; the
  // reply is dropped once its last part is taken.
  [[nodiscard]] std::expected<ReplyPart, std::string> take(std::string_view token, std::size_t index);
  // Drops every kept reply (the page that would take them is gone).
  void clear() { kept_.clear(); }

  [[nodiscard]] std::size_t size() const { return kept_.size(); }

 private:
  struct Entry {
    std::shared_ptr<const std::string> text;
    std::vector<std::pair<std::size_t, std::size_t>> parts;  // [begin, end) of each part
    std::vector<bool> taken;
    std::size_t left = 0;
  };

  std::size_t part_size_;
  std::map<std::string, Entry, std::less<>> kept_;
};

}  // namespace vandrel::app
