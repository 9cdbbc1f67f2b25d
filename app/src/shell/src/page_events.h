#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace vandrel::app {

// Raises the window event `name` on the page with `detail_json` as its
// detail. Both travel as arguments of a fixed script, never inside its text.
void dispatch_page_event(WebKitWebView* view, std::string_view name, const std::string& detail_json);

// The detail of a drop: {"paths": [...]}. A path that is not UTF-8 carries
// U+FFFD where its bad bytes were, so opening it fails with a clear error.
[[nodiscard]] std::string drop_detail_json(const std::vector<std::string>& paths);

// The local paths of a text/uri-list; other URIs are left out.
[[nodiscard]] std::vector<std::string> paths_from_uri_list(const std::vector<std::string>& uris);

// Turns file drops from outside onto `view` into the page's drag-enter,
// drag-leave and drag-drop events. Drags inside the page stay the page's own.
void forward_file_drops(WebKitWebView* view);

}  // namespace vandrel::app
