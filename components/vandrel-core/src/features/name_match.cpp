/*
 * Decides whether an entry name matches a search query. The match is either an RE2 pattern or a
 * case-insensitive substring, optionally narrowed by a file extension. `create` compiles and
 * lower-cases everything once, so `matches` can be called per name without further setup. A failed
 * regex compile is returned as text rather than thrown.
 */
#include "vandrel/core/features/name_match.h"

#include <re2/re2.h>

#include <algorithm>

#include "vandrel/core/base/unicode.h"
#include "vandrel/core/features/search.h"

namespace vandrel::core {
namespace {

// Only ASCII letters change case, and other bytes, including UTF-8 continuation bytes, pass
// through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name's text after its last dot equals `extension` (already lower-cased)
// in length, ASCII letters compared without regard to case.
bool has_extension(std::string_view name, std::string_view extension) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view tail = name.substr(dot + 1);
  return tail.size() == extension.size() &&
         std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

}  // namespace

NameMatcher::NameMatcher(NameMatcher&&) noexcept = default;
NameMatcher& NameMatcher::operator=(NameMatcher&&) noexcept = default;
NameMatcher::~NameMatcher() = default;

std::expected<NameMatcher, std::string> NameMatcher::create(const SearchQuery& query) {
  NameMatcher matcher;
  // An empty regex query compiles nothing and falls through to the substring path, where an empty
  // query matches every name.
  if (query.use_regex && !query.query.empty()) {
    RE2::Options options;
    // The memory cap bounds what a hostile or huge pattern can allocate, and compile errors come
    // back through `error()` instead of being logged.
    options.set_max_mem(kRegexMemoryLimit);
    options.set_log_errors(false);
    matcher.pattern_ = std::make_unique<RE2>(query.query, options);
    if (!matcher.pattern_->ok()) return std::unexpected("Invalid regex: " + matcher.pattern_->error());
  }
  matcher.lower_query_ = unicode_lower(query.query);
  if (query.extension) {
    // Leading dots are dropped, so ".TXT" becomes "txt". A value made only of dots becomes empty,
    // which matches names ending in a dot.
    const std::size_t first = query.extension->find_first_not_of('.');
    matcher.extension_ = unicode_lower(first == std::string::npos ? "" : query.extension->substr(first));
  }
  return matcher;
}

bool NameMatcher::matches(std::string_view name) const {
  if (pattern_ != nullptr) {
    // The regex sees the name as stored, so its case sensitivity is whatever the pattern says.
    if (!RE2::PartialMatch(name, *pattern_)) return false;
  } else if (!lower_query_.empty() && unicode_lower(name).find(lower_query_) == std::string::npos) {
    return false;
  }
  return !extension_ || has_extension(name, *extension_);
}

std::size_t effective_search_limit(std::size_t requested, std::size_t default_limit, std::size_t max_limit) {
  // A request of 0 means the default limit, and any other value is capped at `max_limit`.
  return requested == 0 ? default_limit : std::min(requested, max_limit);
}

}  // namespace vandrel::core
