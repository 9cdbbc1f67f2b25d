#include "bridge.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "call_envelope.h"
#include "own_page.h"

namespace vandrel::app {
namespace {

constexpr const char* kForeignDocument = "command calls are accepted only from the application's own page";

// A JavaScript string of `part`'s text, made straight from its bytes, which
// stay alive until the string no longer needs them.
JSCValue* text_value(JSCContext* context, const ReplyPart& part) {
  auto* held = new std::shared_ptr<const std::string>(part.text);
  GBytes* bytes = g_bytes_new_with_free_func(
      part.text->data() + part.offset, part.length,
      [](gpointer text) { delete static_cast<std::shared_ptr<const std::string>*>(text); }, held);
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// Holds the reply channel of one call and the JavaScript context its value
// is made in; releases both once, whether answered or dropped.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void reject(const std::string& text) { webkit_script_message_reply_return_error_message(reply, text.c_str()); }

  void give(JSCValue* value) {
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  // The page gets the reply's JSON text and parses it itself: a value built
  // here would be carried to the page's process property by property, which
  // takes most of a minute for a listing of 100,000 rows. A long text is kept
  // and only its token goes back: one string of tens of megabytes costs the
  // window several times what the same text costs in parts.
  void answer(CommandReply answer, KeptReplies& kept, std::size_t threshold) {
    if (!answer.ok) {
      reject(answer.text);
      return;
    }
    if (answer.text.size() >= threshold) {
      auto held = kept.keep(std::move(answer.text));
      if (held) {
        const nlohmann::json marker{{"keptReply", held->token}, {"parts", held->parts}, {"items", held->items}};
        give(jsc_value_new_from_json(context, marker.dump().c_str()));
        return;
      }
      // No token to be had: the text goes back whole, as a short one does.
    }
    const std::size_t length = answer.text.size();
    give(text_value(context, {.text = std::make_shared<const std::string>(std::move(answer.text)), .length = length}));
  }
};

}  // namespace

Bridge::Bridge(std::shared_ptr<Dispatcher> dispatcher, ScriptedDialogAnswer scripted_dialogs, ReplyParts parts)
    : dispatcher_(std::move(dispatcher)),
      scripted_dialogs_(std::move(scripted_dialogs)),
      kept_threshold_(parts.threshold),
      kept_(std::make_shared<KeptReplies>(parts.part_size)) {}

void Bridge::attach(WebKitWebView* view, WebKitUserContentManager* manager) {
  view_ = view;
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName, nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::vandrel", G_CALLBACK(on_message), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Bridge*>(self)->handle(message, reply);
  return TRUE;
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document is on its way (started) or has replaced the old one
  // (committed): either way, answers to earlier calls have no one to go to.
  // Long replies kept for the old page go with it.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
  auto* bridge = static_cast<Bridge*>(self);
  ++*bridge->load_token_;
  bridge->kept_->clear();
}

ReplyFn Bridge::reply_for(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  return [pending, token = *load_token_, current = load_token_, kept = kept_,
          threshold = kept_threshold_](CommandReply answer) {
    if (*current != token) return;  // the page that asked is gone
    pending->answer(std::move(answer), *kept, threshold);
  };
}

void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  ReplyFn answer = reply_for(message, reply);
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_own_page(uri)) {
    answer({.ok = false, .text = kForeignDocument});
    return;
  }
  auto call = decode_call(message);
  if (!call) {
    answer({.ok = false, .text = call.error()});
    return;
  }
  if (call->command == kReplyPartCall) {
    const auto request = decode_part_request(call->args_json.value_or(""));
    if (!request) {
      answer({.ok = false, .text = request.error()});
      return;
    }
    auto part = kept_->take(request->token, request->index);
    if (!part) {
      answer({.ok = false, .text = part.error()});
      return;
    }
    PendingReply pending(reply, jsc_value_get_context(message));
    pending.give(text_value(pending.context, *part));
    return;
  }
  if (call->command == kOpenDialogCall || call->command == kSaveDialogCall) {
    auto request = decode_dialog_request(call->command, call->args_json.value_or(""));
    if (!request) {
      answer({.ok = false, .text = request.error()});
      return;
    }
    if (scripted_dialogs_) {
      answer(scripted_dialogs_(*request));
      return;
    }
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    run_native_dialog(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, *request, std::move(answer));
    return;
  }
  if (call->args_json) {
    dispatcher_->dispatch(call->command, std::move(*call->args_json), std::move(answer));
  } else {
    dispatcher_->dispatch_bytes(call->command, std::move(answer));
  }
}

}  // namespace vandrel::app
