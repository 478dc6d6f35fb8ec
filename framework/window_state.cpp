#include "framework/window_state.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace dk::framework {
namespace {

struct Observed {
  std::string label;
  bool maximized = false, minimized = false, visible = false, decorated = true, fullscreen = false;
  PhysicalSize size;
  PhysicalPosition position;
};

Observed observe(Window& window, std::uint32_t flags) {
  Observed o;
  o.label = window.label();
  o.maximized = window.is_maximized();
  o.minimized = window.is_minimized();
  if (flags & kStateVisible) o.visible = window.is_visible();
  if (flags & kStateDecorations) o.decorated = window.is_decorated();
  if (flags & kStateFullscreen) o.fullscreen = window.is_fullscreen();
  if (flags & kStateSize) o.size = window.inner_size();
  if (flags & kStatePosition) o.position = window.outer_position();
  return o;
}

void apply(SavedWindowState& s, const Observed& o, std::uint32_t flags) {
  if (flags & kStateMaximized) s.maximized = o.maximized;
  if (flags & kStateFullscreen) s.fullscreen = o.fullscreen;
  if (flags & kStateDecorations) s.decorated = o.decorated;
  if (flags & kStateVisible) s.visible = o.visible;
  // A maximised or minimised window keeps the geometry it had before.
  if ((flags & kStateSize) && !o.maximized && !o.minimized && o.size.width > 0 && o.size.height > 0) {
    s.width = o.size.width;
    s.height = o.size.height;
  }
  if ((flags & kStatePosition) && !o.maximized && !o.minimized) {
    s.prev_x = s.x;
    s.prev_y = s.y;
    s.x = o.position.x;
    s.y = o.position.y;
  }
}

bool intersects_any(const std::vector<Monitor>& monitors, PhysicalPosition p, PhysicalSize size) {
  for (const auto& m : monitors) {
    const std::int64_t l = std::max<std::int64_t>(p.x, m.position.x);
    const std::int64_t r = std::min<std::int64_t>(p.x + std::int64_t(size.width), m.position.x + std::int64_t(m.size.width));
    const std::int64_t t = std::max<std::int64_t>(p.y, m.position.y);
    const std::int64_t b = std::min<std::int64_t>(p.y + std::int64_t(size.height), m.position.y + std::int64_t(m.size.height));
    if (l < r && t < b) return true;
  }
  return false;
}

std::string write_file_atomically(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return "cannot create " + path.parent_path().string() + ": " + ec.message();
  const std::filesystem::path temp =
      path.parent_path() / (path.filename().string() + ".tmp-" + std::to_string(::getpid()));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return "cannot write " + temp.string();
    }
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return "cannot write " + path.string() + ": " + ec.message();
  }
  return {};
}

}  // namespace

WindowStateStore::WindowStateStore(std::function<std::filesystem::path()> config_dir, std::string filename)
    : config_dir_(std::move(config_dir)), filename_(std::move(filename)) {}

std::filesystem::path WindowStateStore::path() const {
  std::filesystem::path dir;
  try {
    dir = config_dir_();
  } catch (const std::exception& e) {
    throw WindowError(e.what());
  }
  if (dir.empty()) throw WindowError("unknown path");
  return dir / filename_;
}

void WindowStateStore::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  try {
    std::ifstream in(path(), std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    table_ = from_json(text.str());
  } catch (const std::exception&) {
    // An unreadable file counts as an empty table; the next save replaces it.
  }
}

std::map<std::string, SavedWindowState> WindowStateStore::table() {
  std::lock_guard lock(mutex_);
  load_locked();
  return table_;
}

std::optional<std::string> WindowStateStore::save(WindowManager& windows, std::uint32_t flags) {
  std::vector<Observed> observed;
  std::filesystem::path file;
  try {
    file = path();
    for (const auto& window : windows.windows()) observed.push_back(observe(*window, flags));
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  std::lock_guard lock(mutex_);
  load_locked();
  for (const auto& o : observed) apply(table_[o.label], o, flags);
  const std::string error = write_file_atomically(file, to_json(table_));
  if (!error.empty()) return error;
  return std::nullopt;
}

std::optional<std::string> WindowStateStore::restore(Window& window, std::uint32_t flags) {
  std::optional<SavedWindowState> saved;
  {
    std::lock_guard lock(mutex_);
    load_locked();
    if (auto it = table_.find(window.label()); it != table_.end()) saved = it->second;
  }
  if (!saved) return std::nullopt;
  try {
    if (flags & kStateDecorations) window.set_decorations(saved->decorated);
    if ((flags & kStateSize) && saved->width > 0 && saved->height > 0)
      window.set_physical_size({saved->width, saved->height});
    if (flags & kStatePosition) {
      const PhysicalSize size = window.outer_size();
      // A position on no monitor any more (a monitor was removed) is not restored.
      if (intersects_any(window.manager().monitors(), {saved->x, saved->y}, size))
        window.set_physical_position({saved->x, saved->y});
    }
    if ((flags & kStateMaximized) && saved->maximized) window.maximize();
    if ((flags & kStateVisible) && saved->visible) window.show();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

std::string WindowStateStore::to_json(const std::map<std::string, SavedWindowState>& table) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [label, s] : table) {
    nlohmann::ordered_json record;
    record["width"] = s.width;
    record["height"] = s.height;
    record["x"] = s.x;
    record["y"] = s.y;
    record["prev_x"] = s.prev_x;
    record["prev_y"] = s.prev_y;
    record["maximized"] = s.maximized;
    record["visible"] = s.visible;
    record["decorated"] = s.decorated;
    record["fullscreen"] = s.fullscreen;
    out[label] = std::move(record);
  }
  return out.dump(2);
}

std::map<std::string, SavedWindowState> WindowStateStore::from_json(const std::string& text) {
  std::map<std::string, SavedWindowState> table;
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return table;
  for (const auto& [label, value] : json.items()) {
    if (!value.is_object()) continue;
    SavedWindowState s;
    const auto read = [&](const char* key, auto& field) {
      using T = std::remove_reference_t<decltype(field)>;
      auto it = value.find(key);
      if (it == value.end()) return;
      if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) field = it->template get<bool>();
      } else {
        if (it->is_number_integer()) field = it->template get<T>();
      }
    };
    read("width", s.width);
    read("height", s.height);
    read("x", s.x);
    read("y", s.y);
    read("prev_x", s.prev_x);
    read("prev_y", s.prev_y);
    read("maximized", s.maximized);
    read("visible", s.visible);
    read("decorated", s.decorated);
    read("fullscreen", s.fullscreen);
    table.emplace(label, s);
  }
  return table;
}

}  // namespace dk::framework
