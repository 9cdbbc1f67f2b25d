#pragma once

#include <expected>
#include <span>
#include <string>

#include "embedded_assets.h"

namespace vandrel::app {

// What the compiled-in configuration gives the window: the asset table,
// checked once at start-up.
struct AppContext {
  std::span<const EmbeddedAsset> assets;
};

// Checks the embedded table: sorted, unique paths, and the page present.
[[nodiscard]] std::expected<AppContext, std::string> build_app_context(
    std::span<const EmbeddedAsset> assets = embedded_assets());

}  // namespace vandrel::app
