// The windows plugin's types: the two window kinds, the known positions, and the event payloads,
// with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.hpp"

namespace dk::windows {

enum class TolmaraWindow : std::uint8_t { Main = 0, Indicator = 1 };

// "main" / "indicator": the window's label and its JSON name.
std::string_view label_of(TolmaraWindow window);
std::optional<TolmaraWindow> window_from_label(std::string_view label);
// "Main" / "Indicator".
std::string_view variant_name(TolmaraWindow window);
std::string debug_repr(TolmaraWindow window);

// Reads {"type": "main"}, {"type": {"main": null}, "value": null} or ["main", null]; refusals in the
// JSON reader's texts.
TolmaraWindow read_json(const framework::Json& value, framework::Tag<TolmaraWindow>);
// Writes {"type": "main"}.
void to_json(framework::OJson& out, TolmaraWindow window);

enum class KnownPosition : std::uint8_t { LeftHalf = 0, RightHalf = 1, Center = 2 };
KnownPosition read_json(const framework::Json& value, framework::Tag<KnownPosition>);

struct Navigate {
  std::string path;
};
struct WindowDestroyed {
  TolmaraWindow window;
};
struct WindowStateChanged {
  TolmaraWindow window;
  bool is_maximized;
  bool is_fullscreen;
  bool is_minimized;
};
struct MainWindowState {
  bool left_sidebar_expanded;
  bool right_panel_expanded;
};

void to_json(framework::OJson& out, const Navigate& v);
void to_json(framework::OJson& out, const WindowDestroyed& v);
void to_json(framework::OJson& out, const WindowStateChanged& v);
void to_json(framework::OJson& out, const MainWindowState& v);

}  // namespace dk::windows
