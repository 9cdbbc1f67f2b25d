/*
 * Bridges file drops from outside the process to the page. GTK drag signals on the web view drive
 * a per-view DropState, and each stage becomes a window CustomEvent raised through one fixed
 * script. A drop asks for the URI-list data; its arrival turns local file URIs into paths, sends
 * them as JSON and finishes the drag. The state hangs on the view as object data and is freed with
 * it.
 */
#include "page_events.h"

#include <nlohmann/json.hpp>

namespace vandrel::app {
namespace {

// Name and detail arrive as the function's arguments, so neither is ever part of script text; the
// detail is parsed as JSON on the page.
constexpr const char* kDispatchScript = "window.dispatchEvent(new CustomEvent(name, {detail: JSON.parse(detail)}));";

constexpr guint kUriListTarget = 1;

bool is_file_drag(GtkWidget* widget, GdkDragContext* context) {
  // A source widget means the drag began in this process, such as inside the page; those are left
  // to WebKit.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside this process
  GtkTargetList* own = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(own, kUriListTarget);
  // Not GDK_NONE only when the drag offers a URI-list type.
  const GdkAtom found = gtk_drag_dest_find_target(widget, context, own);
  gtk_target_list_unref(own);
  return found != GDK_NONE;
}

// Per view: whether a file drag is over it now.
struct DropState {
  // The page has been sent drag-enter and not yet drag-leave or drag-drop.
  bool hovering = false;
  // A drop has asked for its data and waits for it in on_drag_data_received.
  bool dropping = false;
};

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  // FALSE leaves every other drag to WebKit's own handlers.
  if (!is_file_drag(widget, context)) return FALSE;
  auto* state = static_cast<DropState*>(data);
  // Motion repeats as the pointer moves; only the first raises drag-enter.
  if (!state->hovering) {
    state->hovering = true;
    dispatch_page_event(WEBKIT_WEB_VIEW(widget), "vandrel:drag-enter", "null");
  }
  // Offers a copy for this file drag.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // GTK sends a leave right before the drop itself; the drop ends the hover.
  if (!state->hovering || state->dropping || gtk_drag_get_source_widget(context) != nullptr) return;
  state->hovering = false;
  dispatch_page_event(WEBKIT_WEB_VIEW(widget), "vandrel:drag-leave", "null");
  // Keeps WebKit's own leave handling off this file drag.
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  if (!is_file_drag(widget, context)) return FALSE;
  auto* state = static_cast<DropState*>(data);
  // Set before asking for the data, so the leave GTK sends just before the drop is ignored and the
  // data handler knows the data is this drop's.
  state->dropping = true;
  GtkTargetList* own = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(own, kUriListTarget);
  const GdkAtom target = gtk_drag_dest_find_target(widget, context, own);
  gtk_target_list_unref(own);
  // The data comes back later through drag-data-received.
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // Data not asked for by on_drag_drop stays with WebKit.
  if (!state->dropping) return;
  state->dropping = false;
  state->hovering = false;
  std::vector<std::string> uris;
  gchar** list = gtk_selection_data_get_uris(selection);
  // A selection without a URI list gives null, so the page gets an empty paths array.
  for (gchar** uri = list; uri != nullptr && *uri != nullptr; ++uri) uris.emplace_back(*uri);
  g_strfreev(list);
  dispatch_page_event(WEBKIT_WEB_VIEW(widget), "vandrel:drag-drop", drop_detail_json(paths_from_uri_list(uris)));
  // Reports success without asking the source to delete its files.
  gtk_drag_finish(context, TRUE, FALSE, time);
  // Keeps WebKit from also handling this data.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

void dispatch_page_event(WebKitWebView* view, std::string_view name, const std::string& detail_json) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  const std::string event_name(name);
  g_variant_dict_insert(&arguments, "name", "s", event_name.c_str());
  g_variant_dict_insert(&arguments, "detail", "s", detail_json.c_str());
  // Fire and forget: no cancellable and no callback, so a failing script goes unseen.
  webkit_web_view_call_async_javascript_function(view, kDispatchScript, -1, g_variant_dict_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

std::string drop_detail_json(const std::vector<std::string>& paths) {
  nlohmann::ordered_json detail{{"paths", paths}};
  // Compact output; the replace handler swaps bad UTF-8 for U+FFFD instead of throwing.
  return detail.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<std::string> paths_from_uri_list(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    // Null for any URI that is not a local file URI, which is then skipped.
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

void forward_file_drops(WebKitWebView* view) {
  // Deleted by the destroy notify when the view lets go of its data, so the handlers never see a
  // freed state.
  auto* state = new DropState;
  g_object_set_data_full(G_OBJECT(view), "vandrel-drop-state", state,
                         [](gpointer data) { delete static_cast<DropState*>(data); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
}

}  // namespace vandrel::app
