#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/app/commands/dispatcher.h"

namespace vandrel::app {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  bool save = false;
  bool multiple = false;
  bool directory = false;
  std::string default_path;  // save only
  std::vector<DialogFilter> filters;
};

inline constexpr std::string_view kOpenDialogCall = "shell:open_dialog";
inline constexpr std::string_view kSaveDialogCall = "shell:save_dialog";

// Reads the page's dialog options: {multiple, directory, filters} for an open
// dialog, {defaultPath, filters} for a save dialog. Absent keys take their
// defaults; a key of the wrong type is refused.
[[nodiscard]] std::expected<DialogRequest, std::string> decode_dialog_request(std::string_view call,
                                                                              std::string_view args_json);

// The JSON answer of a dialog: the chosen path, the list of paths of a
// multiple open dialog, or null when cancelled.
[[nodiscard]] std::string dialog_answer_json(const DialogRequest& request, const std::vector<std::string>& paths);

// Answers a dialog without showing one (the test build's queue); unset in the
// application.
using ScriptedDialogAnswer = std::function<CommandReply(const DialogRequest&)>;

// Shows the native dialog over `parent` and answers through `reply` once the
// user has chosen or cancelled.
void run_native_dialog(GtkWindow* parent, const DialogRequest& request, ReplyFn reply);

}  // namespace vandrel::app
