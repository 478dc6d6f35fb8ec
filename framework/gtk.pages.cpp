#include "framework/gtk.pages.hpp"

#include <libsoup/soup.h>

#include <string>

#include "framework/asset_protocol.hpp"
#include "framework/gtk.object.hpp"
#include "framework/gtk.window.hpp"
#include "framework/webview.hpp"
#include "libs/assets/serve.hpp"
#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::window");

namespace dk::framework {
namespace {

// Answers a request of our scheme with a status, headers and `length` bytes of `stream`.
void respond_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status,
                    const std::string& content_type, const std::vector<std::pair<std::string, std::string>>& extra) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  // The range a page asked for is its to read: a cross-origin page sees only the headers named here.
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
  if (!content_type.empty()) soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_set_content_length(headers, length);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// Answers a request of our scheme with `bytes`, on the main thread.
void respond(WebKitURISchemeRequest* request, std::vector<std::uint8_t> bytes, const char* content_type) {
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                              owned);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
  g_bytes_unref(gbytes);
}

// A local file of the asset protocol, as the pages fetch it (media elements load it from the media
// server instead). The whole file and open ranges ("bytes=N-") are streamed from the file; a
// bounded range is small by construction (asset_protocol::kMaxBoundedRange) and read at once.
void serve_asset_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* platform = static_cast<GtkPlatform*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  const auto& allowed = platform->options().asset_file_allowed;
  const asset_protocol::Answer answer = asset_protocol::answer(
      uri, range, [&](const std::filesystem::path& path) { return allowed && allowed(path); });
  const auto empty = [&](int status) {
    GObjectPtr<GInputStream> nothing(g_memory_input_stream_new());
    respond_stream(request, nothing.get(), 0, status, "text/plain", answer.headers);
  };
  if (answer.status != 200 && answer.status != 206) {
    if (answer.status == 403) DK_WARN("asset protocol: refused {}", debug::repr(uri));
    empty(answer.status);
    return;
  }
  GObjectPtr<GFile> file(g_file_new_for_path(answer.file.c_str()));
  GError* error = nullptr;
  GObjectPtr<GFileInputStream> input(g_file_read(file.get(), nullptr, &error));
  if (input && answer.offset > 0 &&
      !g_seekable_seek(G_SEEKABLE(input.get()), static_cast<goffset>(answer.offset), G_SEEK_SET, nullptr, &error))
    input.reset();
  if (!input) {
    DK_WARN("asset protocol: cannot read {}: {}", debug::repr(answer.file.string()), error ? error->message : "?");
    if (error) g_error_free(error);
    empty(404);
    return;
  }
  const bool to_the_end = answer.offset + answer.length == answer.size;
  if (to_the_end) {
    respond_stream(request, G_INPUT_STREAM(input.get()), static_cast<gint64>(answer.length), answer.status,
                   answer.content_type, answer.headers);
    return;
  }
  std::vector<std::uint8_t> bytes(answer.length);
  gsize got = 0;
  g_input_stream_read_all(G_INPUT_STREAM(input.get()), bytes.data(), bytes.size(), &got, nullptr, nullptr);
  input.reset();
  bytes.resize(got);
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                              owned);
  GObjectPtr<GInputStream> memory(g_memory_input_stream_new_from_bytes(gbytes));
  respond_stream(request, memory.get(), static_cast<gint64>(g_bytes_get_size(gbytes)), 206, answer.content_type,
                 answer.headers);
  g_bytes_unref(gbytes);
}

// The whole body of a request of our scheme (already in memory: WebKit hands it over complete);
// nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> request_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  std::uint8_t chunk[64 * 1024];
  gssize n;
  while ((n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr)) > 0)
    body.insert(body.end(), chunk, chunk + n);
  if (n < 0) return std::nullopt;
  return body;
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* platform = static_cast<GtkPlatform*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const auto fail = [&](const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!webview::is_local_url(uri)) {
    fail("not found: " + uri);
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) == "POST" && raw_path &&
      std::string_view(raw_path).starts_with(webview::kInvokePath)) {
    if (!platform->invoke_with_body(request)) fail("no window for " + uri);
    return;
  }
  if (!platform->options().assets) {
    fail("not found: " + uri);
    return;
  }
  assets::ServeResult result = assets::serve_page(*platform->options().assets, raw_path ? raw_path : "/");
  if (!result.response) {
    fail(result.error);
    return;
  }
  respond(request, std::move(result.response->bytes), result.response->content_type.c_str());
}

}  // namespace dk::framework
