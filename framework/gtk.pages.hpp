// The GTK backend's page serving: the handlers of the program's two schemes (its pages and invokes
// with a bytes body; the asset protocol's local files) and the answers to their requests. Main
// thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace dk::framework {

// Answers a request of our scheme with `bytes`, on the main thread.
void respond(WebKitURISchemeRequest* request, std::vector<std::uint8_t> bytes, const char* content_type);

// A local file of the asset protocol. The whole file and open ranges ("bytes=N-", what media
// elements ask for when they start and when they seek) are streamed from the file; a bounded range
// is small by construction (asset_protocol::kMaxBoundedRange) and read at once.
void serve_asset_file(WebKitURISchemeRequest* request, gpointer data);

// The whole body of a request of our scheme (already in memory: WebKit hands it over complete);
// nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> request_body(WebKitURISchemeRequest* request);

// Our pages' scheme: a page of the asset table, or an invoke with a bytes body (a POST to the invoke
// path) handed to the window whose page sent it. `data` is the GtkPlatform.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data);

}  // namespace dk::framework
