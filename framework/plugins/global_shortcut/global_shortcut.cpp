#include "framework/plugins/global_shortcut/global_shortcut.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/app.hpp"
#include "framework/channel.hpp"
#include "framework/command_table.hpp"
#include "framework/plugins/global_shortcut/shortcut.hpp"
#include "platform/linux/x11/hotkeys.hpp"

namespace dk::framework::global_shortcut {

namespace {

class Shortcuts {
 public:
  ~Shortcuts() {
    // Its thread may be waiting for the lock to deliver a press: let go of it outside the lock.
    std::unique_ptr<x11::HotkeyGrabber> grabber;
    {
      std::lock_guard lock(mutex_);
      grabber = std::move(grabber_);
    }
  }

  std::expected<void, std::string> add(const std::string& webview, const std::vector<Shortcut>& shortcuts,
                                       const Channel& handler) {
    std::unique_ptr<x11::HotkeyGrabber> broken;  // released outside the lock
    std::lock_guard lock(mutex_);
    if (grabber_ && !grabber_->healthy()) {
      broken = std::move(grabber_);
      registered_.clear();  // the grabs went with the connection
    }
    if (!grabber_) {
      auto made = x11::HotkeyGrabber::create(nullptr, [this](std::uint32_t id, bool pressed) { fire(id, pressed); });
      if (!made) return std::unexpected(fmt::format("Failed to register hotkey: {}", made.error()));
      grabber_ = std::move(*made);
    }
    std::vector<std::uint32_t> added;
    const auto undo = [&] {
      for (auto id : added) {
        grabber_->ungrab(id);
        registered_.erase(id);
      }
    };
    for (const Shortcut& s : shortcuts) {
      if (registered_.count(s.id)) {
        undo();
        return std::unexpected(fmt::format("HotKey already registered: {}", s.text));
      }
      if (auto grabbed = grabber_->grab(s.id, s.modifiers, s.keysym); !grabbed) {
        undo();
        switch (grabbed.error()) {
          case x11::GrabError::Taken:
            return std::unexpected(fmt::format("HotKey already registered by another application: {}", s.text));
          case x11::GrabError::NoKey:
            return std::unexpected(fmt::format("Failed to register hotkey {}: no key of the keyboard gives {}", s.text, s.code));
          case x11::GrabError::Unreachable:
            return std::unexpected(fmt::format("Failed to register hotkey {}: the X server is gone", s.text));
        }
      }
      registered_[s.id] = {s, handler, webview};
      added.push_back(s.id);
    }
    return {};
  }

  void remove(const std::vector<Shortcut>& shortcuts) {
    std::lock_guard lock(mutex_);
    for (const Shortcut& s : shortcuts) remove_locked(s.id);
  }
  void remove_all() {
    std::lock_guard lock(mutex_);
    while (!registered_.empty()) remove_locked(registered_.begin()->first);
  }
  void forget(const std::string& webview) {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, r] : registered_)
      if (r.webview == webview) ids.push_back(id);
    for (auto id : ids) remove_locked(id);
  }
  bool has(const Shortcut& s) {
    std::lock_guard lock(mutex_);
    return registered_.count(s.id) > 0;
  }

 private:
  struct Registration {
    Shortcut shortcut;
    Channel handler;
    std::string webview;
  };

  void remove_locked(std::uint32_t id) {
    if (registered_.erase(id) && grabber_) grabber_->ungrab(id);
  }

  void fire(std::uint32_t id, bool pressed) {
    Channel handler;
    OJson event;
    {
      std::lock_guard lock(mutex_);
      auto it = registered_.find(id);
      if (it == registered_.end()) return;
      handler = it->second.handler;
      event = {{"shortcut", it->second.shortcut.text}, {"id", id}, {"state", pressed ? "Pressed" : "Released"}};
    }
    handler.send(event);
  }

  std::mutex mutex_;
  std::unique_ptr<x11::HotkeyGrabber> grabber_;
  std::map<std::uint32_t, Registration> registered_;
};

std::vector<Shortcut> read_shortcuts(Invocation& inv) {
  std::vector<Shortcut> out;
  for (const auto& text : inv.args().get<std::vector<std::string>>("shortcuts")) {
    auto parsed = parse_shortcut(text);
    if (!parsed) throw CommandError(parsed.error());
    out.push_back(std::move(*parsed));
  }
  return out;
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "register",
       .params = {{"shortcuts", "string[]"}, {"handler", "Channel<ShortcutEvent>"}},
       .handler = [](Invocation& inv) -> Reply {
         const auto shortcuts = read_shortcuts(inv);
         const Channel handler = inv.args().channel("handler");
         return answer(inv.app().state<Shortcuts>().add(inv.webview(), shortcuts, handler));
       }},
      {.name = "unregister",
       .params = {{"shortcuts", "string[]"}},
       .handler = [](Invocation& inv) -> Reply {
         inv.app().state<Shortcuts>().remove(read_shortcuts(inv));
         return nullptr;
       }},
      {.name = "unregister_all",
       .handler = [](Invocation& inv) -> Reply {
         inv.app().state<Shortcuts>().remove_all();
         return nullptr;
       }},
      {.name = "is_registered",
       .params = {{"shortcut", "string"}},
       .returns = "boolean",
       .handler = [](Invocation& inv) -> Reply {
         auto parsed = parse_shortcut(inv.args().get<std::string>("shortcut"));
         if (!parsed) return Reply::error(parsed.error());
         return inv.app().state<Shortcuts>().has(*parsed);
       }},
  };
  return table;
}

}  // namespace

framework::Plugin init() {
  return framework::Plugin("global-shortcut")
      .setup([](App& app) {
        auto& shortcuts = app.manage<Shortcuts>();
        app.on_page_reset([&shortcuts](const std::string& webview) { shortcuts.forget(webview); });
      })
      .commands(commands());
}

framework::OJson make_bindings_builder() { return framework::Bindings("global-shortcut", commands()).build(); }

}  // namespace dk::framework::global_shortcut
