#include "framework/plugins/window/window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/command_table.hpp"
#include "framework/window_host.hpp"

namespace dk::framework::window {

namespace {

// The one member of an externally tagged {"Logical": …} / {"Physical": …} value.
std::pair<bool, const Json*> variant_of(const Json& value, std::string_view type) {
  if (!value.is_object() || value.size() != 1) throw invalid_type(value, std::string("enum ") + std::string(type));
  const auto member = value.begin();
  const std::string& name = member.key();
  if (name != "Logical" && name != "Physical") throw unknown_variant(name, {"Physical", "Logical"});
  return {name == "Logical", &member.value()};
}

}  // namespace

SizeValue read_json(const Json& value, Tag<SizeValue>) {
  const auto [logical, inner] = variant_of(value, "Size");
  SizeValue out{.logical = logical};
  if (logical) {
    RecordReader("LogicalSize").required("width", out.width).required("height", out.height).read(*inner);
  } else {
    std::uint32_t width = 0, height = 0;
    RecordReader("PhysicalSize").required("width", width).required("height", height).read(*inner);
    out.width = width;
    out.height = height;
  }
  return out;
}

PositionValue read_json(const Json& value, Tag<PositionValue>) {
  const auto [logical, inner] = variant_of(value, "Position");
  PositionValue out{.logical = logical};
  if (logical) {
    RecordReader("LogicalPosition").required("x", out.x).required("y", out.y).read(*inner);
  } else {
    std::int32_t x = 0, y = 0;
    RecordReader("PhysicalPosition").required("x", x).required("y", y).read(*inner);
    out.x = x;
    out.y = y;
  }
  return out;
}

OJson monitor_json(const Monitor& monitor) {
  const OJson size{{"width", monitor.size.width}, {"height", monitor.size.height}};
  const OJson position{{"x", monitor.position.x}, {"y", monitor.position.y}};
  return {{"name", monitor.name},
          {"size", size},
          {"position", position},
          {"workArea", {{"position", position}, {"size", size}}},
          {"scaleFactor", monitor.scale_factor}};
}

namespace {

OJson size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
OJson optional_monitor(const std::optional<Monitor>& monitor) {
  return monitor ? monitor_json(*monitor) : OJson(nullptr);
}

// A window's reply: the window the page names by `label` (its own when it names none), or "window
// not found".
template <class F>
Handler on_window(F fn) {
  return [fn](Invocation& inv) -> Reply {
    const auto label = inv.args().opt<std::string>("label").value_or(inv.window());
    auto window = window_manager(inv.app()).get(label);
    if (!window) return Reply::error(kWindowNotFound);
    try {
      return fn(inv, *window);
    } catch (const WindowError&) {
      return Reply::error(kWindowNotFound);  // destroyed while the command ran
    }
  };
}

CommandSpec query(const char* name, const char* returns, std::function<OJson(Window&)> fn) {
  return {.name = name,
          .params = {{"label", "string | null"}},
          .returns = returns,
          .handler = on_window([fn](Invocation&, Window& w) -> Reply { return fn(w); })};
}

CommandSpec change(const char* name, std::function<void(Window&)> fn) {
  return {.name = name, .params = {{"label", "string | null"}}, .handler = on_window([fn](Invocation&, Window& w) -> Reply {
            fn(w);
            return nullptr;
          })};
}

void toggle_maximized(Window& w) {
  if (w.is_maximized()) {
    w.unmaximize();
  } else {
    w.maximize();
  }
}

std::uint32_t to_u32(double v) {
  return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, long{std::numeric_limits<std::uint32_t>::max()}));
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "get_all_windows",
       .returns = "string[]",
       .handler = [](Invocation& inv) -> Reply {
         OJson labels = OJson::array();
         for (const auto& w : window_manager(inv.app()).windows()) labels.push_back(w->label());
         return labels;
       }},
      query("scale_factor", "number", [](Window& w) { return OJson(w.scale_factor()); }),
      query("outer_position", "PhysicalPosition",
            [](Window& w) {
              const auto p = w.outer_position();
              return OJson{{"x", p.x}, {"y", p.y}};
            }),
      query("inner_position", "PhysicalPosition",
            [](Window& w) {
              const auto p = w.inner_position();
              return OJson{{"x", p.x}, {"y", p.y}};
            }),
      query("inner_size", "PhysicalSize", [](Window& w) { return size_json(w.inner_size()); }),
      query("outer_size", "PhysicalSize", [](Window& w) { return size_json(w.outer_size()); }),
      query("is_fullscreen", "boolean", [](Window& w) { return OJson(w.is_fullscreen()); }),
      query("is_minimized", "boolean", [](Window& w) { return OJson(w.is_minimized()); }),
      query("is_maximized", "boolean", [](Window& w) { return OJson(w.is_maximized()); }),
      query("is_focused", "boolean", [](Window& w) { return OJson(w.is_focused()); }),
      query("is_decorated", "boolean", [](Window& w) { return OJson(w.is_decorated()); }),
      query("is_visible", "boolean", [](Window& w) { return OJson(w.is_visible()); }),
      query("is_always_on_top", "boolean", [](Window& w) { return OJson(w.is_always_on_top()); }),
      query("is_resizable", "boolean", [](Window& w) { return OJson(w.is_resizable()); }),
      query("is_closable", "boolean", [](Window& w) { return OJson(w.is_closable()); }),
      query("is_enabled", "boolean", [](Window& w) { return OJson(w.is_enabled()); }),
      // No window of the program is ever kept from being maximised or minimised.
      query("is_maximizable", "boolean", [](Window&) { return OJson(true); }),
      query("is_minimizable", "boolean", [](Window&) { return OJson(true); }),
      query("theme", "Theme", [](Window& w) { return OJson(w.theme() == Theme::Dark ? "dark" : "light"); }),
      query("title", "string", [](Window& w) { return OJson(w.title()); }),
      // The module-level monitor functions name no window: the calling one is meant.
      query("current_monitor", "Monitor | null", [](Window& w) { return optional_monitor(w.current_monitor()); }),
      {.name = "primary_monitor",
       .returns = "Monitor | null",
       .handler = [](Invocation& inv) -> Reply {
         const auto all = window_manager(inv.app()).monitors();
         return all.empty() ? OJson(nullptr) : monitor_json(all.front());
       }},
      {.name = "available_monitors",
       .returns = "Monitor[]",
       .handler = [](Invocation& inv) -> Reply {
         OJson out = OJson::array();
         for (const auto& m : window_manager(inv.app()).monitors()) out.push_back(monitor_json(m));
         return out;
       }},
      {.name = "monitor_from_point",
       .params = {{"x", "number"}, {"y", "number"}},
       .returns = "Monitor | null",
       .handler = [](Invocation& inv) -> Reply {
         const auto x = inv.args().get<double>("x");
         const auto y = inv.args().get<double>("y");
         for (const auto& m : window_manager(inv.app()).monitors()) {
           const bool inside = x >= m.position.x && x < m.position.x + double(m.size.width) && y >= m.position.y &&
                               y < m.position.y + double(m.size.height);
           if (inside) return monitor_json(m);
         }
         return nullptr;
       }},
      {.name = "cursor_position",
       .returns = "PhysicalPosition",
       .handler = [](Invocation& inv) -> Reply {
         const auto p = window_manager(inv.app()).cursor_position();
         return OJson{{"x", double(p.x)}, {"y", double(p.y)}};
       }},
      change("center", [](Window& w) { w.center(); }),
      change("close", [](Window& w) { w.close(); }),
      change("maximize", [](Window& w) { w.maximize(); }),
      change("unmaximize", [](Window& w) { w.unmaximize(); }),
      change("toggle_maximize", toggle_maximized),
      // The title bar's double click: a window the user may not resize keeps its size.
      change("internal_toggle_maximize",
             [](Window& w) {
               if (w.is_resizable()) toggle_maximized(w);
             }),
      change("minimize", [](Window& w) { w.minimize(); }),
      change("set_focus", [](Window& w) { w.set_focus(); }),
      change("show", [](Window& w) { w.show(); }),
      change("hide", [](Window& w) { w.hide(); }),
      change("start_dragging", [](Window& w) { w.start_dragging(); }),
      {.name = "set_fullscreen",
       .params = {{"label", "string | null"}, {"value", "boolean"}},
       .handler = on_window([](Invocation& inv, Window& w) -> Reply {
         w.set_fullscreen(inv.args().get<bool>("value"));
         return nullptr;
       })},
      {.name = "set_size",
       .params = {{"label", "string | null"}, {"value", "Size"}},
       .handler = on_window([](Invocation& inv, Window& w) -> Reply {
         const auto size = inv.args().get<SizeValue>("value");
         if (size.logical) {
           w.set_size({size.width, size.height});
         } else {
           w.set_physical_size({to_u32(size.width), to_u32(size.height)});
         }
         return nullptr;
       })},
      {.name = "set_position",
       .params = {{"label", "string | null"}, {"value", "Position"}},
       .handler = on_window([](Invocation& inv, Window& w) -> Reply {
         const auto position = inv.args().get<PositionValue>("value");
         if (position.logical) {
           w.set_position({position.x, position.y});
         } else {
           w.set_physical_position({static_cast<std::int32_t>(position.x), static_cast<std::int32_t>(position.y)});
         }
         return nullptr;
       })},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("window").commands(commands()); }

framework::OJson make_bindings_builder() { return framework::Bindings("window", commands()).build(); }

}  // namespace dk::framework::window
