/*
 * Serves the application's scheme from the embedded table. Each request is checked against the
 * own-page origin, looked up by its path, decompressed and answered with 200 and its content type;
 * an HTML page also gets a fresh nonce written into both its text and its Content-Security-Policy.
 * Every failure finishes the request with a not-found error instead. register_page_scheme installs
 * the handler on a web context and marks the scheme secure and CORS-enabled.
 */
#include "scheme.h"

#include <fmt/format.h>

#include <string>

#include "own_page.h"
#include "page_policy.h"

namespace vandrel::app {
namespace {

struct SchemeTable {
  // Only the span is kept, so the table's storage must outlive the registration.
  std::span<const EmbeddedAsset> assets;
};

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* table = static_cast<const SchemeTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A URI of this scheme on another host, port or user info is refused before any lookup.
  if (uri == nullptr || !is_own_page(uri)) {
    finish_with_error(request, fmt::format("{} is not served", uri != nullptr ? uri : ""));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Matched exactly as given, so "/" finds nothing unless the table holds it.
  const EmbeddedAsset* asset = find_asset(table->assets, path != nullptr ? path : "");
  if (asset == nullptr) {
    finish_with_error(request, fmt::format("{} is not part of the application", path != nullptr ? path : ""));
    return;
  }
  // A damaged or wrongly sized asset fails here rather than serving part of a file.
  auto body = decompress_asset(*asset);
  if (!body) {
    finish_with_error(request, body.error());
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string_view type = content_type_for(asset->path);
  // WebKit drops its own content type once headers are given, so it goes here too.
  soup_message_headers_replace(headers, "Content-Type", std::string(type).c_str());
  if (type.starts_with("text/html")) {
    // A fresh nonce on every HTML load, so no two loads share one.
    auto nonce = make_nonce();
    if (!nonce) {
      // The headers were not yet handed to a response, so they are released here.
      soup_message_headers_unref(headers);
      finish_with_error(request, fmt::format("cannot make the page's nonce: {}", nonce.error()));
      return;
    }
    *body = page_with_nonce(*body, *nonce);
    soup_message_headers_replace(headers, "Content-Security-Policy", policy_with_style_nonce(*nonce).c_str());
  }
  // The body moves to the heap; GBytes deletes it when its last reference goes, so the stream's
  // data lasts as long as it is read.
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops only this function's references to the response, stream and bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::span<const EmbeddedAsset> table) {
  // Deleted by the destroy notify when the registration ends.
  auto* data = new SchemeTable{table};
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data,
                                         [](gpointer d) { delete static_cast<SchemeTable*>(d); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The page's origin is treated as secure, and CORS is enabled for this scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vandrel::app
