#pragma once

#include <webkit2/webkit2.h>

#include <span>

#include "embedded_assets.h"

namespace vandrel::app {

// Serves the application's scheme from `table`: the page with a fresh nonce
// and its policy, every other file as it is; only the host "localhost".
void register_page_scheme(WebKitWebContext* context, std::span<const EmbeddedAsset> table);

}  // namespace vandrel::app
