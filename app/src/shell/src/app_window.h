#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "bridge.h"
#include "embedded_assets.h"

namespace vandrel::app {

// The one window's fixed settings.
inline constexpr const char* kWindowTitle = "Vandrel";
inline constexpr int kWindowWidth = 1340;
inline constexpr int kWindowHeight = 860;
inline constexpr int kWindowMinWidth = 920;
inline constexpr int kWindowMinHeight = 580;
inline constexpr GdkRGBA kWindowBackground{6 / 255.0, 13 / 255.0, 22 / 255.0, 1.0};
// The same colour for the window around the view, as a GTK style rule.
inline constexpr const char* kWindowBackgroundCss = "window { background-color: #060d16; }";
inline constexpr const char* kApplicationId = "app.vandrel.apfsviewer";

// What the test build adds; the application leaves all of it unset.
struct WindowOptions {
  // Lets WebKitWebDriver drive the view: `automation` makes the view one that
  // automation may control, with a throwaway data store; `allow_automation`
  // opens the context to a driver. The application sets neither.
  bool automation = false;
  std::function<void(WebKitWebContext*, WebKitWebView*)> allow_automation;
  ScriptedDialogAnswer scripted_dialogs;
  std::string extra_user_script;  // injected at document start
  ReplyParts reply_parts;         // short limits let a test see small replies kept
};

// The window and its web view. Closing it ends the main loop.
struct AppWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<Bridge> bridge;
};

// The navigation rule of the view: only the application's own page loads,
// and no new window opens.
[[nodiscard]] bool may_navigate(WebKitPolicyDecisionType type, const char* uri);

[[nodiscard]] AppWindow create_app_window(std::span<const EmbeddedAsset> assets, std::shared_ptr<Dispatcher> dispatcher,
                                          WindowOptions options);

}  // namespace vandrel::app
