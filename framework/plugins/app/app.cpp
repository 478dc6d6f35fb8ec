#include "framework/plugins/app/app.hpp"

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "framework/app.hpp"
#include "framework/channel.hpp"
#include "framework/command_table.hpp"
#include "framework/context.hpp"

namespace dk::framework::app {

namespace {

// The application events a page may listen to through `register_listener`. Only the back button of
// mobile systems exists, and no desktop has one: its listeners are kept until removed or until their
// page goes, and never called.
constexpr std::string_view kBackButton = "back-button";

class Listeners {
 public:
  void add(std::string webview, std::string event, Channel handler) {
    std::lock_guard lock(mutex_);
    items_.push_back({std::move(webview), std::move(event), std::move(handler)});
  }
  void remove(const std::string& webview, const std::string& event, std::uint32_t channel) {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [&](const Item& i) { return i.webview == webview && i.event == event && i.handler.id() == channel; });
  }
  void forget(const std::string& webview) {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [&](const Item& i) { return i.webview == webview; });
  }

 private:
  struct Item {
    std::string webview, event;
    Channel handler;
  };
  std::mutex mutex_;
  std::vector<Item> items_;
};

std::string known_event(const Invocation& inv) {
  auto event = inv.args().get<std::string>("event");
  if (event != kBackButton) throw CommandError(fmt::format("unknown event {}", event));
  return event;
}

CommandSpec identity(const char* name, std::string AppContext::*field) {
  return {.name = name,
          .returns = "string",
          .dispatch = Dispatch::Inline,
          .handler = [field](Invocation& inv) -> Reply { return inv.app().context().*field; }};
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      identity("version", &AppContext::version),
      identity("name", &AppContext::product_name),
      {.name = "tauri_version",
       .returns = "string",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation&) -> Reply { return kFrameworkVersion; }},
      identity("identifier", &AppContext::identifier),
      // The program runs as it was built, not from a bundle of one of the framework's kinds.
      {.name = "bundle_type",
       .returns = "BundleType | null",
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation&) -> Reply { return nullptr; }},
      {.name = "register_listener",
       .params = {{"event", "string"}, {"handler", "Channel"}},
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation& inv) -> Reply {
         auto event = known_event(inv);
         inv.app().state<Listeners>().add(inv.webview(), std::move(event), inv.args().channel("handler"));
         return nullptr;
       }},
      {.name = "remove_listener",
       .params = {{"event", "string"}, {"channel_id", "number"}},
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation& inv) -> Reply {
         const auto event = known_event(inv);
         inv.app().state<Listeners>().remove(inv.webview(), event, inv.args().get<std::uint32_t>("channelId"));
         return nullptr;
       }},
  };
  return table;
}

}  // namespace

framework::Plugin init() {
  return framework::Plugin("app")
      .setup([](App& app) {
        auto& listeners = app.manage<Listeners>();
        app.on_page_reset([&listeners](const std::string& webview) { listeners.forget(webview); });
      })
      .commands(commands());
}

framework::OJson make_bindings_builder() { return framework::Bindings("app", commands()).build(); }

}  // namespace dk::framework::app
