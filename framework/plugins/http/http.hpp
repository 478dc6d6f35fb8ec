// The framework's web-request plugin ("http"), as the pinned `@tauri-apps/plugin-http` calls it:
//
//   "plugin:http|fetch" {clientConfig: {method, url, headers, data, maxRedirections?,
//                        connectTimeout?, proxy?, danger?}}                      → request rid
//   "plugin:http|fetch_send" {rid}       → {status, statusText, url, headers, rid: body rid}
//   "plugin:http|fetch_read_body" {rid}  → bytes: the next piece followed by a 0 byte, or the single
//                                          byte 1 once the body has ended
//   "plugin:http|fetch_cancel" {rid}     → null; ends the transfer of that request and frees its body
//
// The address is parsed and must pass the call's URL scopes before anything connects, and so must
// every address a redirect leads to; a refusal reads "url not allowed on the configured scope: "
// followed by the address. The request starts with `fetch`; `fetch_send` waits for its final head,
// whose statusText is the status's standard reason phrase. Requests and bodies are resources of the
// page that made them (framework/plugins/resources): freed when the body has been read to its end,
// when the request is cancelled, and when the page reloads, navigates or closes. Proxies and the
// "danger" settings are not offered: a request asking for them is refused.
#pragma once

#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "libs/http/client.hpp"

namespace dk::framework::http {

// Managed state: the requests go out on the program's one HTTP client (libs/http/client.hpp).
class HttpState {
 public:
  dk::http::Client& client() { return dk::http::client(); }
};

// The plugin "http" with its four commands.
framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::http
