/*
 * Assembles the single window. It makes a web context over a persistent or throwaway data store,
 * registers the page scheme that serves the embedded assets, and builds a view with an optional
 * document-start script. The view is then wired to the bridge, to the navigation filter and to
 * file drops. Last, it puts the view into a GTK window painted in the page's background colour,
 * loads the start page and shows it. The scheme is registered on the context before the view
 * exists, and the bridge attaches to the view's own content manager.
 */
#include "app_window.h"

#include <string>
#include <utility>

#include "own_page.h"
#include "page_events.h"
#include "scheme.h"

namespace vandrel::app {
namespace {

// localStorage and the cache live in fixed folders of the user's, so the
// page's settings persist between runs.
WebKitWebsiteDataManager* make_data_manager(bool ephemeral) {
  // An automation run gets an in-memory store, so a driven session leaves the user's folders
  // untouched.
  if (ephemeral) return webkit_website_data_manager_new_ephemeral();
  gchar* data = g_build_filename(g_get_user_data_dir(), "vandrel", nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), "vandrel", nullptr);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
  g_free(data);
  g_free(cache);
  return manager;
}

// Response decisions return FALSE, so default handling applies. Only navigation and new-window
// decisions reach the cast below, and both are navigation policy decisions. A refused URI is
// ignored, and TRUE stops other handlers from deciding.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (may_navigate(type, webkit_uri_request_get_uri(request))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning null refuses every request for a new view, such as one made by window.open.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A close asked for by the page destroys the whole window.
void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// Until the web process draws its first frame the window shows its own background, which in the
// usual GTK themes is a light grey; it gets the page's dark colour instead, so that the start shows
// no light flash whatever the page's theme.
void paint_window_background(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  // A length of -1 reads the CSS up to its terminating NUL.
  gtk_css_provider_load_from_data(css, kWindowBackgroundCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

// New-window actions are refused even for the application's own page. A missing URI is refused
// too.
bool may_navigate(WebKitPolicyDecisionType type, const char* uri) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return false;
  return uri != nullptr && is_own_page(uri);
}

AppWindow create_app_window(std::span<const EmbeddedAsset> assets, std::shared_ptr<Dispatcher> dispatcher,
                            WindowOptions options) {
  // The automation flag selects the throwaway data store.
  WebKitWebsiteDataManager* data = make_data_manager(options.automation);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_page_scheme(context, assets);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // An empty script, the application's default, injects nothing.
  if (!options.extra_user_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(options.extra_user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  AppWindow app;
  app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                          "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  // The hook runs only when both the flag and the function are set, as the test build does with
  // "--automation".
  if (options.automation && options.allow_automation) options.allow_automation(context, app.view);

  // The bridge is made after the view so that attach can register on the view's own content
  // manager. The scripted dialogs are moved out of the options.
  app.bridge =
      std::make_unique<Bridge>(std::move(dispatcher), std::move(options.scripted_dialogs), options.reply_parts);
  app.bridge->attach(app.view, webkit_web_view_get_user_content_manager(app.view));
  webkit_web_view_set_background_color(app.view, &kWindowBackground);
  g_signal_connect(app.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(app.view, "create", G_CALLBACK(on_create), nullptr);
  forward_file_drops(app.view);

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  paint_window_background(app.window);
  gtk_window_set_title(GTK_WINDOW(app.window), kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(app.window), kWindowWidth, kWindowHeight);
  // Zero-initialised hints, with only the minimum size flagged, leave every other constraint
  // unset.
  GdkGeometry limits{};
  limits.min_width = kWindowMinWidth;
  limits.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(app.window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
  g_signal_connect(app.view, "close", G_CALLBACK(on_view_close), app.window);

  // The start page is copied into a std::string so that the load is handed NUL-terminated text.
  const std::string start(kStartPage);
  webkit_web_view_load_uri(app.view, start.c_str());
  gtk_widget_show_all(app.window);
  gtk_widget_grab_focus(GTK_WIDGET(app.view));
  return app;
}

}  // namespace vandrel::app
