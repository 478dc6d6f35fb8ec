// The framework's window commands ("core:window", invoked as "plugin:window|<command>"): what the
// pages ask of a window by its label (the calling window when there is none) through the window
// module, on either window backend. Sizes and
// positions answer in physical pixels; `set_size` and `set_position` take a logical or a physical
// value ({"Logical": {...}} or {"Physical": {...}}).
//
// Thread safety: the commands run on the command pool and wait for the main thread's answers.
#pragma once

#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "framework/window.hpp"

namespace dk::framework::window {

// A size or position as the dpi module sends it.
struct SizeValue {
  bool logical = true;
  double width = 0, height = 0;
};
struct PositionValue {
  bool logical = true;
  double x = 0, y = 0;
};
SizeValue read_json(const Json& value, Tag<SizeValue>);
PositionValue read_json(const Json& value, Tag<PositionValue>);

// A monitor as the window module reads it (the whole monitor stands for its work area).
OJson monitor_json(const Monitor& monitor);

// "window not found": the answer for a label that names no window.
inline constexpr const char* kWindowNotFound = "window not found";

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::window
