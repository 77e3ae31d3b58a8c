/*
 * Answers requests on the page's URI scheme from the compiled-in asset table. serve passes each
 * request's URI to is_own_page, looks its path up in the table, decompresses the asset and hands
 * the bytes to respond, which wraps them in a WebKit response with a status, a content type and a
 * matching Content-Type header. serve_assets registers serve with a pointer to the table as its
 * user data, so the table is read on every request for as long as the context exists.
 */
#include "asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "origin.hpp"

namespace velkaro::host {

namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view content_type,
             std::string body) {
  const auto size = body.size();
  // g_bytes_new_take owns the g_memdup2 copy, so `body` may be destroyed once respond returns.
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The memory stream keeps its own reference to the bytes, so only the local one is dropped here.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // fetch() reads the type from the headers, not from the response object.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& table = *static_cast<const AssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null URI, a null path or a failed is_own_page check all give nullptr, so a request from
  // elsewhere gets the same 404 as a missing file.
  const Asset* asset = uri != nullptr && path != nullptr && is_own_page(uri) ? find_asset(table, path) : nullptr;
  if (asset == nullptr) {
    respond(request, 404, "Not Found", "text/plain", "Not found");
    return;
  }
  auto bytes = decompress(*asset);
  if (!bytes) {
    // The error text becomes the body, for example "the compiled-in /index.html does not
    // decompress".
    respond(request, 500, "Internal Server Error", "text/plain", bytes.error());
    return;
  }
  respond(request, 200, "OK", asset->content_type, std::move(*bytes));
}

}  // namespace

void serve_assets(WebKitWebContext* context, const AssetTable& table) {
  const std::string scheme(kScheme);
  // GLib user data is a non-const gpointer; serve only reads through it, and the null destroy
  // notify leaves the table unowned.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, const_cast<AssetTable*>(&table), nullptr);
}

}  // namespace velkaro::host
