// The host side of the page's JavaScript API, independent of the web engine: the init script, the
// message the page posts for an invoke, the reply wrapper, the script that runs a page callback,
// and which addresses a page may navigate to.
//
// Replies and callbacks carry JSON as data: a callback's JSON is passed as a string literal and
// parsed in the page, never spliced in as code.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/window.hpp"

namespace dk::framework::webview {

inline constexpr std::string_view kScheme = "dorrinkale";
inline constexpr std::string_view kOrigin = "dorrinkale://localhost";
inline constexpr std::string_view kMessageHandler = "ipc";

// The os plugin's synchronous values; the interface keeps seeing the platform "macos".
nlohmann::ordered_json default_os_info();

// The script injected at document start into the web view of window `label`. `media_base` is the
// media server's base address (media_server.hpp), where media elements load local files; empty:
// there is none, and such media do not play.
std::string init_script(std::string_view label, const nlohmann::ordered_json& os_info = default_os_info(),
                        std::string_view media_base = {});

// A page address for a path ("/app/new?x") or an address of our own scheme as it is.
std::string page_url(std::string_view path_or_url);
// Whether `url` is a page of the program's own scheme.
bool is_local_url(std::string_view url);

enum class Navigation {
  Allow,     // a page of our scheme
  External,  // refused here, opened in the user's browser (web and mail links)
  Refuse,    // refused
};
Navigation classify_navigation(std::string_view url);
// A page's request for a new window (a link with target "_blank", window.open): only secure web
// addresses go out, to the opener; everything else, our own pages included, is refused.
Navigation classify_new_window(std::string_view url);

// Reads the text a page posted. Nothing when it is not an invoke message.
std::optional<WindowManager::IpcCall> parse_message(std::string_view text);

// An invoke whose body is bytes comes as a POST of the raw bytes to this path of the program's
// scheme followed by the command (percent-encoded), with the page's headers as one JSON object,
// percent-encoded, in the request header kInvokeHeaders: no Base64 and no message text on the way.
inline constexpr std::string_view kInvokePath = "/__invoke__/";
inline constexpr std::string_view kInvokeHeaders = "dorrinkale-headers";
// Reads such a request from its path and that header (null when absent). Nothing when it is not one.
std::optional<WindowManager::IpcCall> parse_body_invoke(std::string_view path, const char* headers,
                                                        std::vector<std::uint8_t> body);
// The reply wrapper: {"ok":…,"json":"<JSON text>"} or {"ok":…,"b64":"…"}.
std::string reply_text(const WindowManager::IpcAnswer& answer);
// The script that runs page callback `id` with the JSON value `json`.
std::string callback_script(std::uint32_t id, std::string_view json);

// The page event of a drag over a web view: its name ("tauri://drag-enter", "tauri://drag-over",
// "tauri://drag-drop", "tauri://drag-leave") and payload ({paths, position: {x, y}}, {position},
// {paths, position}, null), as the web view module's drag-and-drop listener reads them.
struct DragMessage {
  std::string_view event;
  nlohmann::ordered_json payload;
};
DragMessage drag_message(const DragEvent& event);

// The local paths of a text/uri-list (RFC 2483): file: URIs of this machine, percent-decoded, in
// order; comment lines and every other URI are left out.
std::vector<std::string> paths_from_uri_list(std::string_view text);

std::string base64_encode(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace dk::framework::webview
