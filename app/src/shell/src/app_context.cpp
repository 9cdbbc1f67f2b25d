/*
 * Checks the embedded asset table once at start-up and returns it inside an AppContext, or returns
 * a message describing the first problem.
 */
#include "app_context.h"

#include <fmt/format.h>

namespace vandrel::app {

std::expected<AppContext, std::string> build_app_context(std::span<const EmbeddedAsset> assets) {
  // A strict "<" between neighbours also rules out duplicates. For example, "/a", "/a" fails at
  // the second "/a".
  for (std::size_t i = 1; i < assets.size(); ++i)
    if (!(assets[i - 1].path < assets[i].path))
      return std::unexpected(fmt::format("the asset table is not sorted at {}", assets[i].path));
  if (find_asset(assets, "/index.html") == nullptr)
    return std::unexpected("the front end is not built into this executable (no /index.html)");
  return AppContext{.assets = assets};
}

}  // namespace vandrel::app
