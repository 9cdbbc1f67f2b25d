#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>

#include "dialogs.h"
#include "kept_replies.h"
#include "vandrel/app/commands/dispatcher.h"

namespace vandrel::app {

// The page's one channel to the back end: the script message handler
// "vandrel" (with reply). Each call carries the token of the page load it came
// from; a reply that comes back after the page has loaded again is dropped.
// Calls from any document outside the application's own page are refused.
// A long reply is kept here and the call answered with {keptReply, parts, items}:
// the page then takes the text part by part (kReplyPartCall).
class Bridge {
 public:
  Bridge(std::shared_ptr<Dispatcher> dispatcher, ScriptedDialogAnswer scripted_dialogs, ReplyParts parts = {});
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Registers the handler on the view's own content manager and follows its loads.
  void attach(WebKitWebView* view, WebKitUserContentManager* manager);

  // The token of the page shown now; a new load makes a new one.
  [[nodiscard]] std::uint64_t load_token() const { return *load_token_; }

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  void handle(JSCValue* message, WebKitScriptMessageReply* reply);
  ReplyFn reply_for(JSCValue* message, WebKitScriptMessageReply* reply);

  std::shared_ptr<Dispatcher> dispatcher_;
  ScriptedDialogAnswer scripted_dialogs_;
  WebKitWebView* view_ = nullptr;
  // Shared with replies in flight, which may outlive a page load.
  std::shared_ptr<std::uint64_t> load_token_ = std::make_shared<std::uint64_t>(0);
  // Long replies of the page shown now; emptied by each new load.
  std::size_t kept_threshold_;
  std::shared_ptr<KeptReplies> kept_;
};

inline constexpr const char* kMessageHandlerName = "vandrel";

}  // namespace vandrel::app
