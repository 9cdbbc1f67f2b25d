#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace vandrel::core {

struct SearchQuery;

// The name tests of a search, shared by every walk that searches names: the
// query text (a substring of the Unicode lower-cased name) or pattern
// (searched anywhere in the name), and the extension filter. Size and kind
// filters are the caller's business.
class NameMatcher {
 public:
  // Compiles the pattern once when the query asks for one and is not empty;
  // "Invalid regex: {}" with the library's text when it does not compile.
  [[nodiscard]] static std::expected<NameMatcher, std::string> create(const SearchQuery& query);

  NameMatcher(NameMatcher&&) noexcept;
  NameMatcher& operator=(NameMatcher&&) noexcept;
  ~NameMatcher();

  // The name passes both the text or pattern test and the extension filter.
  [[nodiscard]] bool matches(std::string_view name) const;

 private:
  NameMatcher() = default;

  std::unique_ptr<re2::RE2> pattern_;
  std::string lower_query_;
  std::optional<std::string> extension_;  // leading dots removed, lower-cased
};

// The number of results a search returns: `default_limit` for a request of 0,
// else the request capped at `max_limit`.
[[nodiscard]] std::size_t effective_search_limit(std::size_t requested, std::size_t default_limit,
                                                 std::size_t max_limit);

}  // namespace vandrel::core
