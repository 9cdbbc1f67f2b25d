/*
 * Builds the test build's window options from the command line and two environment variables, and
 * supplies the automation hook and the page script that records errors. The dialog answers are
 * held in one queue shared by every copy of the answer function, so each dialog the page opens
 * takes the next entry. When automation starts, a handler names the application to the session and
 * answers every request for a view with the single existing view. A malformed environment value
 * prints a message to stderr and ends the process with status 2.
 */
#include "test_build.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace vandrel::app {
namespace {

constexpr const char* kAnswersVariable = "VANDREL_TEST_DIALOG_ANSWERS";
constexpr const char* kReplyPartsVariable = "VANDREL_TEST_REPLY_PARTS";

// Policy violations, console errors, uncaught errors and unhandled rejections of the page, kept
// for the tests to read; the console still prints what it is given.
constexpr const char* kRecordViolations =
    "window.__vandrelPolicyViolations = [];"
    "window.__vandrelPageErrors = [];"
    "document.addEventListener('securitypolicyviolation', (e) => {"
    "  window.__vandrelPolicyViolations.push(e.violatedDirective + ' ' + e.blockedURI);"
    "});"
    "(() => {"
    "  const record = (kind, text) => window.__vandrelPageErrors.push(kind + ': ' + text);"
    "  const consoleError = console.error.bind(console);"
    "  console.error = (...parts) => { record('console.error', parts.map(String).join(' ')); consoleError(...parts); };"
    "  window.addEventListener('error', (e) => record('error', String(e.message) + ' at ' + e.filename + ':' + "
    "e.lineno));"
    "  window.addEventListener('unhandledrejection', (e) => {"
    "    const reason = e.reason;"
    "    record('unhandledrejection', String(reason && reason.stack || reason));"
    "  });"
    "})();";

// No view is ever created here: the session always gets the view passed as user data when the
// signal was connected.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

// The driver finds the application by name ("browserName") and is handed the one view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kWindowTitle);
  webkit_application_info_set_version(info, 1, 3, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), view);
}

// The view pointer travels unowned as signal user data. Automation is turned on for the context
// before any session can start.
void allow_automation(WebKitWebContext* context, WebKitWebView* view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

// An answer is null (cancelled), a string (one path) or an array of strings. An empty array
// passes, and ["/a", 3] fails.
bool is_answer(const nlohmann::json& entry) {
  if (entry.is_null() || entry.is_string()) return true;
  if (!entry.is_array()) return false;
  for (const auto& path : entry)
    if (!path.is_string()) return false;
  return true;
}

// An unset variable gives an empty function, which the bridge takes as the cue to show native
// dialogs instead.
ScriptedDialogAnswer answers_from_environment() {
  const char* text = std::getenv(kAnswersVariable);
  if (text == nullptr) return {};
  // Parsing without exceptions makes malformed text a discarded value, which is not an array and
  // so reaches the error below.
  const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  bool valid = list.is_array();
  for (const auto& entry : list)
    if (valid && !is_answer(entry)) valid = false;
  if (!valid) {
    std::fprintf(stderr, "%s must be a JSON list of paths, lists of paths or nulls\n", kAnswersVariable);
    std::exit(2);
  }
  // The shared_ptr keeps one queue behind the copyable std::function, so copies of the answer
  // consume the same entries.
  auto queue = std::make_shared<std::deque<nlohmann::json>>(list.begin(), list.end());
  // The request's kind is ignored, so the list must follow the order of the dialogs. For ["/a",
  // null], the first dialog gets "\"/a\"" and the second gets "null".
  return [queue](const DialogRequest&) -> CommandReply {
    // A used-up list gives a failed reply, which the page sees as a rejected call.
    if (queue->empty()) return {.ok = false, .text = std::string("no answer left in ") + kAnswersVariable};
    CommandReply reply{.ok = true, .text = queue->front().dump()};
    queue->pop_front();
    return reply;
  };
}

// VANDREL_TEST_REPLY_PARTS, "THRESHOLD PART_SIZE" in bytes: when replies are
// kept and how long their parts are.
ReplyParts reply_parts_from_environment() {
  ReplyParts parts;
  const char* text = std::getenv(kReplyPartsVariable);
  if (text == nullptr) return parts;
  // Exactly two unsigned numbers are needed: "1000 256" keeps replies of 1000 bytes or more in
  // parts of 256. "1000" alone exits, and an unset variable keeps ReplyParts' defaults.
  if (std::sscanf(text, "%zu %zu", &parts.threshold, &parts.part_size) != 2) {
    std::fprintf(stderr, "%s must be two numbers of bytes: the threshold and the part size\n", kReplyPartsVariable);
    std::exit(2);
  }
  return parts;
}

}  // namespace

// Only "--automation" is looked for; argv[0] is skipped. The recording script is always injected
// in this build, and both environment variables are read here, once.
WindowOptions test_build_options(int argc, char** argv) {
  WindowOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  options.allow_automation = allow_automation;
  options.scripted_dialogs = answers_from_environment();
  options.extra_user_script = kRecordViolations;
  options.reply_parts = reply_parts_from_environment();
  return options;
}

}  // namespace vandrel::app
