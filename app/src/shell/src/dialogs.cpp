/*
 * Serves the open and save dialogs. It decodes the page's JSON options into a DialogRequest, runs
 * a GTK native file chooser, and writes the chosen paths back as JSON. A heap-held PendingDialog
 * keeps the dialog, a copy of the request and the reply until the response handler answers, drops
 * the dialog reference and frees the record. Each extension filter becomes a case-insensitive
 * glob.
 */
#include "dialogs.h"

#include <fmt/format.h>

#include <cctype>
#include <nlohmann/json.hpp>

namespace vandrel::app {
namespace {

using Json = nlohmann::json;

// Returning std::unexpected lets callers return it directly from functions that produce either
// expected<DialogRequest> or expected<void>.
std::unexpected<std::string> bad_option(std::string_view call, std::string_view key, std::string_view expected) {
  return std::unexpected(fmt::format("invalid options for {}: \"{}\" must be {}", call, key, expected));
}

// "dmg" becomes "*.[dD][mM][gG]": GTK 3's patterns are case-sensitive.
std::string any_case_pattern(std::string_view extension) {
  // "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]". Digits pass unchanged, and glob characters are
  // bracketed so they match literally: "a*" gives "*.[aA][*]".
  std::string pattern = "*.";
  for (const char c : extension) {
    // The cast to unsigned char is needed because isalpha and friends are undefined for negative
    // char values.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u) != 0) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

struct PendingDialog {
  GtkFileChooserNative* dialog;
  DialogRequest request;
  ReplyFn reply;
};

// Any response other than accept, such as cancel or closing the dialog, leaves paths empty and so
// answers "null". The reply is always ok, and each filename is copied before its string is freed.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      paths.emplace_back(static_cast<const char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
  }
  pending->reply({.ok = true, .text = dialog_answer_json(pending->request, paths)});
  // This drops the reference made by gtk_file_chooser_native_new, then frees the record made in
  // run_native_dialog.
  g_object_unref(pending->dialog);
  delete pending;
}

}  // namespace

std::expected<DialogRequest, std::string> decode_dialog_request(std::string_view call, std::string_view args_json) {
  DialogRequest request;
  // Only the save call name gives a save dialog; any other name is treated as open.
  request.save = call == kSaveDialogCall;
  // Malformed JSON yields a discarded value, which is not an object and so is refused.
  const Json args = Json::parse(args_json, nullptr, false);
  if (!args.is_object()) return std::unexpected(fmt::format("invalid options for {}: expected an object", call));
  // A missing or null key keeps the request's default, and a non-boolean value is refused.
  const auto flag = [&](const char* key, bool& out) -> std::expected<void, std::string> {
    if (!args.contains(key) || args[key].is_null()) return {};
    if (!args[key].is_boolean()) return bad_option(call, key, "true or false");
    out = args[key].get<bool>();
    return {};
  };
  // "multiple" and "directory" are read only for open, and "defaultPath" only for save; other keys
  // are ignored.
  if (!request.save) {
    if (auto ok = flag("multiple", request.multiple); !ok) return std::unexpected(ok.error());
    if (auto ok = flag("directory", request.directory); !ok) return std::unexpected(ok.error());
  } else if (args.contains("defaultPath") && !args["defaultPath"].is_null()) {
    if (!args["defaultPath"].is_string()) return bad_option(call, "defaultPath", "a text");
    request.default_path = args["defaultPath"].get<std::string>();
  }
  // Each filter needs a string name and an array of string extensions. An empty extensions list is
  // accepted.
  if (args.contains("filters") && !args["filters"].is_null()) {
    const Json& filters = args["filters"];
    if (!filters.is_array()) return bad_option(call, "filters", "a list of {name, extensions}");
    for (const Json& filter : filters) {
      if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string() ||
          !filter.contains("extensions") || !filter["extensions"].is_array())
        return bad_option(call, "filters", "a list of {name, extensions}");
      DialogFilter out{.name = filter["name"].get<std::string>(), .extensions = {}};
      for (const Json& extension : filter["extensions"]) {
        if (!extension.is_string()) return bad_option(call, "filters", "a list of {name, extensions}");
        out.extensions.push_back(extension.get<std::string>());
      }
      request.filters.push_back(std::move(out));
    }
  }
  return request;
}

std::string dialog_answer_json(const DialogRequest& request, const std::vector<std::string>& paths) {
  constexpr auto kReplace = Json::error_handler_t::replace;
  // With no paths the answer is "null". With multiple it is ["/a","/b"]; otherwise only the first
  // path is sent, as "\"/a\"". Invalid UTF-8 is replaced instead of making dump throw.
  if (paths.empty()) return "null";
  if (request.multiple) return Json(paths).dump(-1, ' ', false, kReplace);
  return Json(paths.front()).dump(-1, ' ', false, kReplace);
}

void run_native_dialog(GtkWindow* parent, const DialogRequest& request, ReplyFn reply) {
  // Save takes precedence over directory, and directory over plain open.
  const GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.save ? "Save" : "Open", parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !request.save);
  if (request.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // The folder is set only for an absolute path whose parent exists as a directory, but the name
    // is always set. "report.json" alone fills in the name and leaves the folder at GTK's choice.
    if (!request.default_path.empty()) {
      gchar* folder = g_path_get_dirname(request.default_path.c_str());
      gchar* name = g_path_get_basename(request.default_path.c_str());
      if (g_path_is_absolute(request.default_path.c_str()) && g_file_test(folder, G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(folder);
      g_free(name);
    }
  }
  for (const DialogFilter& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  // The request is copied into the record so that it outlives the caller's, and the reply moves
  // in.
  auto* pending = new PendingDialog{dialog, request, std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vandrel::app
