#include "framework/webview.hpp"

#include <array>
#include <cctype>

#include "libs/text/percent.hpp"

namespace dk::framework::webview {

extern const char* const kInitScriptSource;  // webview_init.js, compiled in

namespace {

constexpr std::string_view kConfigPlaceholder = "__DORRINKALE_CONFIG__";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string_view scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view scheme = url.substr(0, colon);
  for (char c : scheme)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
  return scheme;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

nlohmann::ordered_json default_os_info() {
  return {{"eol", "\n"},     {"os_type", "macos"}, {"platform", "macos"},    {"family", "unix"},
          {"version", "14.2"}, {"arch", "x86_64"},   {"exe_extension", ""}};
}

std::string init_script(std::string_view label, const nlohmann::ordered_json& os_info, std::string_view media_base) {
  std::string script = kInitScriptSource;
  const nlohmann::ordered_json config{{"label", label},
                                     {"os", os_info},
                                     {"invokeUrl", std::string(kOrigin) + std::string(kInvokePath)},
                                     {"invokeHeaders", kInvokeHeaders},
                                     {"media", media_base.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(media_base)}};
  const auto at = script.rfind(kConfigPlaceholder);
  script.replace(at, kConfigPlaceholder.size(), config.dump());
  return script;
}

std::string page_url(std::string_view path_or_url) {
  if (is_local_url(path_or_url)) return std::string(path_or_url);
  std::string url(kOrigin);
  if (path_or_url.empty() || path_or_url.front() != '/') url += '/';
  url += path_or_url;
  return url;
}

bool is_local_url(std::string_view url) {
  // The host part must be exactly "localhost": "dorrinkale://localhost.evil/" is not ours.
  if (url.substr(0, kOrigin.size()) != kOrigin) return false;
  const std::string_view rest = url.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Navigation classify_navigation(std::string_view url) {
  if (is_local_url(url)) return Navigation::Allow;
  const std::string_view scheme = scheme_of(url);
  for (std::string_view external : {"http", "https", "mailto", "tel"})
    if (iequals(scheme, external)) return Navigation::External;
  return Navigation::Refuse;
}

Navigation classify_new_window(std::string_view url) {
  return iequals(scheme_of(url), "https") ? Navigation::External : Navigation::Refuse;
}

std::optional<WindowManager::IpcCall> parse_message(std::string_view text) {
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
  WindowManager::IpcCall call;
  call.cmd = cmd->get<std::string>();
  if (auto b64 = message.find("b64"); b64 != message.end()) {
    if (!b64->is_string()) return std::nullopt;
    auto bytes = base64_decode(b64->get<std::string>());
    if (!bytes) return std::nullopt;
    call.bytes = std::move(*bytes);
  } else if (auto json = message.find("json"); json != message.end() && json->is_string()) {
    call.json_args = json->get<std::string>();
  } else {
    call.json_args = "{}";
  }
  if (auto headers = message.find("headers"); headers != message.end() && headers->is_object())
    for (const auto& [name, value] : headers->items())
      if (value.is_string()) call.headers[name] = value.get<std::string>();
  return call;
}

std::optional<WindowManager::IpcCall> parse_body_invoke(std::string_view path, const char* headers,
                                                        std::vector<std::uint8_t> body) {
  if (!path.starts_with(kInvokePath)) return std::nullopt;
  WindowManager::IpcCall call;
  call.cmd = text::percent_decode(path.substr(kInvokePath.size()));
  if (call.cmd.empty()) return std::nullopt;
  if (headers) {
    const auto named = nlohmann::json::parse(text::percent_decode(headers), nullptr, false);
    if (!named.is_object()) return std::nullopt;
    for (const auto& [name, value] : named.items())
      if (value.is_string()) call.headers[name] = value.get<std::string>();
  }
  call.bytes = std::move(body);
  return call;
}

std::string reply_text(const WindowManager::IpcAnswer& answer) {
  // A bytes answer is its Base64 text alone, which never starts with the "{" of the other replies:
  // the page then decodes it without first parsing a megabyte of JSON around it.
  if (answer.ok && answer.bytes) return base64_encode(*answer.bytes);
  nlohmann::ordered_json reply{{"ok", answer.ok}};
  if (answer.bytes) {
    reply["b64"] = base64_encode(*answer.bytes);
  } else {
    reply["json"] = answer.json.empty() ? std::string("null") : answer.json;
  }
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string callback_script(std::uint32_t id, std::string_view json) {
  const std::string literal =
      nlohmann::json(std::string(json)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "window.__TAURI_INTERNALS__&&window.__TAURI_INTERNALS__.runCallback(" + std::to_string(id) +
         ",JSON.parse(" + literal + "))";
}

DragMessage drag_message(const DragEvent& event) {
  const nlohmann::ordered_json position{{"x", event.x}, {"y", event.y}};
  switch (event.kind) {
    case DragEvent::Kind::Enter:
      return {"tauri://drag-enter", {{"paths", event.paths}, {"position", position}}};
    case DragEvent::Kind::Over:
      return {"tauri://drag-over", {{"position", position}}};
    case DragEvent::Kind::Drop:
      return {"tauri://drag-drop", {{"paths", event.paths}, {"position", position}}};
    case DragEvent::Kind::Leave:
      break;
  }
  return {"tauri://drag-leave", nullptr};
}

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() < 5 || !iequals(line.substr(0, 5), "file:")) continue;
    line.remove_prefix(5);
    // file:///p and file://localhost/p are this machine's; file://other/p is not, file:/p is.
    if (line.starts_with("//")) {
      line.remove_prefix(2);
      const auto slash = line.find('/');
      if (slash == std::string_view::npos) continue;
      const std::string_view host = line.substr(0, slash);
      if (!host.empty() && !iequals(host, "localhost")) continue;
      line.remove_prefix(slash);
    }
    if (!line.starts_with("/")) continue;
    std::string path = text::percent_decode(line);
    // A decoded NUL would cut the path short wherever it is used as a C string.
    if (path.find('\0') != std::string::npos) continue;
    paths.push_back(std::move(path));
  }
  return paths;
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  // Written in place: a streamed body crosses into the page as this text, megabytes at a time.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  const std::uint8_t* p = bytes.data();
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3, o += 4) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    o[0] = kBase64[v >> 18];
    o[1] = kBase64[(v >> 12) & 63];
    o[2] = kBase64[(v >> 6) & 63];
    o[3] = kBase64[v & 63];
  }
  if (i < bytes.size()) {
    const std::uint32_t v = (p[i] << 16) | (i + 1 < bytes.size() ? p[i + 1] << 8 : 0);
    o[0] = kBase64[v >> 18];
    o[1] = kBase64[(v >> 12) & 63];
    if (i + 1 < bytes.size()) o[2] = kBase64[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kBase64[i])] = i;
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = value[static_cast<unsigned char>(c)]) < 0) {
        return std::nullopt;
      }
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace dk::framework::webview
