// app:// serves the embedded front end; asset:// serves the kept recordings of the playback folder.
#include <libsoup/soup.h>

#include <fmt/format.h>

#include "common/log.h"
#include "common/runtime.h"
#include "config/assets.h"
#include "framework/asset_scope.h"
#include "framework/impl.h"

namespace parlune::fw {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& content_type,
            GInputStream* body, gint64 length, const std::vector<std::pair<std::string, std::string>>& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_empty(WebKitURISchemeRequest* request, int status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  finish(request, status, reason, "text/plain", empty, 0, {});
  g_object_unref(empty);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* d = static_cast<Application::Impl*>(data);
  const config::AssetTable& assets = *d->ctx.assets;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (d->trace) d->trace_line("request", d->find(webkit_uri_scheme_request_get_web_view(request)), path ? path : "");
  int index = assets.resolve(path ? path : "");
  if (index < 0) {
    finish_empty(request, 404, "Not Found");
    return;
  }
  const auto& entry = assets.entry(static_cast<size_t>(index));
  const std::string& bytes = assets.bytes(static_cast<size_t>(index));
  // The table lives for the whole process, so the stream can point at its bytes.
  GInputStream* body = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  std::vector<std::pair<std::string, std::string>> headers;
  if (config::is_html(entry.path)) headers.emplace_back("Content-Security-Policy", d->ctx.csp_header());
  finish(request, 200, "OK", std::string(config::content_type_for(entry.path)), body,
         static_cast<gint64>(bytes.size()), headers);
  g_object_unref(body);
}

// The body of an answer: the rest of the file streamed from the offset, or the exact range read
// into memory. None when the file cannot be opened.
GInputStream* open_asset_body(const AssetAnswer& a) {
  GFile* file = g_file_new_for_path(a.file.c_str());
  GError* error = nullptr;
  GFileInputStream* in = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (!in) {
    g_clear_error(&error);
    return nullptr;
  }
  GInputStream* body = nullptr;
  if (a.offset > 0) g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(a.offset), G_SEEK_SET, nullptr, nullptr);
  if (a.offset + a.length == a.file_size) {
    body = G_INPUT_STREAM(g_object_ref(in));
  } else {
    GBytes* bytes = g_input_stream_read_bytes(G_INPUT_STREAM(in), a.length, nullptr, nullptr);
    body = bytes ? g_memory_input_stream_new_from_bytes(bytes) : nullptr;
    if (bytes) g_bytes_unref(bytes);
  }
  g_object_unref(in);
  return body;
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* d = static_cast<Application::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
  }
  // Our own pages read these files with fetch (the web view's media player cannot load a custom
  // scheme itself, so the page plays a kept recording from a blob); only our origin may read them.
  std::vector<std::pair<std::string, std::string>> cors = {
      {"Access-Control-Allow-Origin", d->origin},
      {"Access-Control-Allow-Headers", "Range"},
      {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"},
      {"Vary", "Origin"}};
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) == "OPTIONS") {
    GInputStream* empty = g_memory_input_stream_new();
    finish(request, 204, "No Content", "", empty, 0, cors);
    g_object_unref(empty);
    return;
  }
  AssetAnswer a = answer_asset_request(path ? path : "", range, d->playback_dir);
  a.headers.insert(a.headers.end(), cors.begin(), cors.end());
  if (a.status != 200 && a.status != 206) {
    const char* reason = a.status == 404 ? "Not Found" : a.status == 416 ? "Range Not Satisfiable" : "Forbidden";
    GInputStream* empty = g_memory_input_stream_new();
    finish(request, a.status, reason, "text/plain", empty, 0, a.headers);
    g_object_unref(empty);
    return;
  }
  // Opening and reading happen on the blocking pool: a large range, or a slow disk, must not hold
  // the main loop. The request is answered on the main thread, as the web view requires.
  g_object_ref(request);
  TaskRuntime::global().spawn_blocking([request, a = std::move(a)] {
    GInputStream* body = open_asset_body(a);
    run_on_main([request, body, a] {
      if (!body) {
        finish_empty(request, 404, "Not Found");
      } else {
        finish(request, a.status, a.status == 206 ? "Partial Content" : "OK", a.content_type, body,
               static_cast<gint64>(a.length), a.headers);
        g_object_unref(body);
      }
      g_object_unref(request);
    });
  });
}

}  // namespace

void Application::Impl::register_schemes() {
  webkit_web_context_register_uri_scheme(web, "app", on_app_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web, ctx.security.asset_protocol.c_str(), on_asset_request, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
  webkit_security_manager_register_uri_scheme_as_secure(sm, ctx.security.asset_protocol.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, ctx.security.asset_protocol.c_str());
}

}  // namespace parlune::fw
