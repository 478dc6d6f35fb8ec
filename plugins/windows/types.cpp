#include "plugins/windows/types.hpp"

namespace dk::windows {
namespace {

using framework::Json;
using framework::OJson;

const std::vector<std::string_view> kWindowNames{"main", "indicator"};
const std::vector<std::string_view> kPositionNames{"left-half", "right-half", "center"};
constexpr std::string_view kTagged = "adjacently tagged enum TolmaraWindow";

TolmaraWindow read_name(const Json& value) {
  return static_cast<TolmaraWindow>(framework::read_unit_variant(value, kWindowNames));
}

void expect_unit(const Json& value, TolmaraWindow window) {
  if (!value.is_null())
    throw framework::invalid_type(value, "unit variant TolmaraWindow::" + std::string(variant_name(window)));
}

}  // namespace

std::string_view label_of(TolmaraWindow window) { return kWindowNames[static_cast<std::size_t>(window)]; }

std::optional<TolmaraWindow> window_from_label(std::string_view label) {
  for (std::size_t i = 0; i < kWindowNames.size(); ++i)
    if (kWindowNames[i] == label) return static_cast<TolmaraWindow>(i);
  return std::nullopt;
}

std::string_view variant_name(TolmaraWindow window) {
  return window == TolmaraWindow::Main ? "Main" : "Indicator";
}

std::string debug_repr(TolmaraWindow window) { return std::string(variant_name(window)); }

TolmaraWindow read_json(const Json& value, framework::Tag<TolmaraWindow>) {
  if (value.is_object()) {
    // Members come in name order, so "type" is always met before "value".
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "type") {
        const TolmaraWindow window = read_name(it.value());
        if (auto v = value.find("value"); v != value.end()) expect_unit(*v, window);
        return window;
      }
      if (it.key() == "value") break;
    }
    throw framework::missing_field("type");
  }
  if (value.is_array()) {
    if (value.empty()) throw framework::invalid_length(0, kTagged);
    const Json& name = value[0];
    if (!name.is_string()) throw framework::invalid_type(name, "variant identifier");
    const TolmaraWindow window = read_name(name);
    if (value.size() < 2) throw framework::invalid_length(1, kTagged);
    expect_unit(value[1], window);
    if (value.size() > 2) throw framework::invalid_length(value.size(), "fewer elements in array");
    return window;
  }
  throw framework::invalid_type(value, kTagged);
}

void to_json(OJson& out, TolmaraWindow window) { out = OJson{{"type", label_of(window)}}; }

KnownPosition read_json(const Json& value, framework::Tag<KnownPosition>) {
  return static_cast<KnownPosition>(framework::read_unit_variant(value, kPositionNames));
}

void to_json(OJson& out, const Navigate& v) { out = OJson{{"path", v.path}}; }

void to_json(OJson& out, const WindowDestroyed& v) { out = OJson{{"window", v.window}}; }

void to_json(OJson& out, const WindowStateChanged& v) {
  out = OJson::object();
  out["window"] = v.window;
  out["is_maximized"] = v.is_maximized;
  out["is_fullscreen"] = v.is_fullscreen;
  out["is_minimized"] = v.is_minimized;
}

void to_json(OJson& out, const MainWindowState& v) {
  out = OJson::object();
  out["left_sidebar_expanded"] = v.left_sidebar_expanded;
  out["right_panel_expanded"] = v.right_panel_expanded;
}

}  // namespace dk::windows
