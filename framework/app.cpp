#include "framework/app.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "framework/acl.hpp"
#include "framework/asset_protocol.hpp"
#include "framework/channel.hpp"
#include "framework/context.hpp"
#include "framework/event_plugin.hpp"
#include "framework/scope.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::framework");

namespace dk::framework {

namespace {

class NullHost : public WindowHost {
 public:
  void run_callback(const std::string&, std::uint32_t, const OJson&, CallbackKind) override {}
  bool has_window(const std::string& label) const override { return label == "main" || label == "indicator"; }
};

struct NativeListener {
  std::string name;
  EventHandler handler;
};

struct PageListener {
  std::string webview;
  std::string event;
  EventTarget target;
  std::uint32_t handler;
  std::uint32_t id;
};

// The ordered calls of one plugin: run one at a time on the command pool, in the order they were
// queued; a drain task runs while the queue is not empty.
class OrderedQueue {
 public:
  void post(dk::runtime::Runtime& runtime, std::function<void()> call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      if (draining_) return;
      draining_ = true;
    }
    runtime.spawn([this] { drain(); });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (calls_.empty()) {
          draining_ = false;
          return;
        }
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
  bool draining_ = false;
};

bool target_matches(const EventTarget& listening, const std::optional<std::string>& emitted_to) {
  if (!emitted_to || listening.kind == EventTarget::Kind::Any) return true;
  if (listening.kind == EventTarget::Kind::App) return false;
  return listening.label == *emitted_to;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

struct App::Impl {
  const CommandAuthority* authority = nullptr;
  std::map<std::string, Plugin> plugins;
  std::set<std::string> typed_events;
  std::function<void(App&)> setup_hook;
  std::once_flag setup_once;

  std::mutex exit_mutex;
  std::vector<std::function<void()>> exit_hooks;
  bool exited = false;

  std::mutex listeners_mutex;
  std::map<ListenerId, NativeListener> native;
  ListenerId next_native = 1;
  std::vector<PageListener> pages;
  std::uint32_t next_page_id = 1;
  std::vector<std::function<void(const std::string&)>> page_reset_hooks;

  std::mutex ordered_mutex;
  std::map<std::string, std::unique_ptr<OrderedQueue>> ordered;

  std::mutex scope_mutex;
  std::map<std::string, std::vector<Json>> scope_additions;  // by plugin

  OrderedQueue& ordered_queue(const std::string& plugin) {
    std::lock_guard lock(ordered_mutex);
    auto& queue = ordered[plugin];
    if (!queue) queue = std::make_unique<OrderedQueue>();
    return *queue;
  }


  void deliver(App& app, std::string_view name, const OJson& payload, const std::optional<std::string>& to) {
    std::vector<PageListener> page_hits;
    std::vector<EventHandler> native_hits;
    {
      std::lock_guard lock(listeners_mutex);
      for (const auto& l : pages)
        if (l.event == name && target_matches(l.target, to)) page_hits.push_back(l);
      for (const auto& [id, l] : native)
        if (l.name == name) native_hits.push_back(l.handler);
    }
    for (const auto& l : page_hits) {
      OJson message;
      message["event"] = name;
      message["id"] = l.id;
      message["payload"] = payload;
      app.host().run_callback(l.webview, l.handler, message, CallbackKind::Event);
    }
    if (!native_hits.empty()) {
      Event ev{std::string(name), payload.dump(), to};
      for (const auto& h : native_hits) h(ev);
    }
  }
};

App::App() : impl_(std::make_unique<Impl>()) {}
App::~App() {
  // Work still running may use the state and the host: stop it first.
  if (own_runtime_) own_runtime_->shutdown();
}

void App::missing_state(const char* type) {
  DK_ERROR("state() called before manage() for {}", type);
  std::fprintf(stderr, "state() called before manage() for %s\n", type);
  std::abort();
}

const Json& App::plugin_config(const std::string& plugin) const {
  static const Json null_value;
  const Json& all = context_->plugin_settings;
  auto it = all.find(plugin);
  return it == all.end() ? null_value : *it;
}

// --- commands ---

void App::invoke(InvokeRequest req, Responder respond) {
  const std::string webview = req.webview.empty() ? req.window : req.webview;
  std::string_view name = req.cmd;
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) {
    // No application-level commands exist, so nothing outside a plugin can be found.
    respond(Reply::error(fmt::format("Command {} not found", req.cmd)));
    return;
  }
  std::string_view rest = name.substr(prefix.size());
  auto bar = rest.find('|');
  std::string plugin_name(rest.substr(0, bar));
  std::string command(bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1));

  std::shared_ptr<const CommandScopes> scopes;
  if (plugin_name != "__TAURI_CHANNEL__") {
    bool local = req.origin.empty() || is_local_origin(req.origin);
    Admission adm = impl_->authority->check(req.cmd, plugin_name, req.window, webview, local, req.origin);
    if (!adm.admitted) {
      DK_DEBUG("refused {} from {}: {}", req.cmd, req.window, adm.error);
      respond(Reply::error(std::move(adm.error)));
      return;
    }
    scopes = std::move(adm.scopes);
    std::lock_guard lock(impl_->scope_mutex);
    if (auto extra = impl_->scope_additions.find(plugin_name); extra != impl_->scope_additions.end()) {
      auto widened = std::make_shared<CommandScopes>(scopes ? *scopes : CommandScopes{});
      widened->allow.insert(widened->allow.end(), extra->second.begin(), extra->second.end());
      scopes = std::move(widened);
    }
  }
  if (!scopes) scopes = std::make_shared<CommandScopes>();

  // An admitted command that nothing serves, whether its plugin is missing or does not handle it,
  // answers in the framework's one wording.
  const Plugin::Command* entry = nullptr;
  if (auto pit = impl_->plugins.find(plugin_name); pit != impl_->plugins.end()) {
    auto cit = pit->second.commands().find(command);
    if (cit != pit->second.commands().end()) entry = &cit->second;
  }
  if (!entry) {
    respond(Reply::error(fmt::format("Command {} not found", command)));
    return;
  }

  Args::ChannelMaker channels = [this, webview](std::uint32_t id) {
    return Channel(id, [this, webview, id](const OJson& payload) {
      host().run_callback(webview, id, payload, CallbackKind::Channel);
    });
  };
  Args args = req.bytes ? Args::from_bytes(command, std::move(*req.bytes), std::move(channels))
                        : Args(command, std::move(req.args), std::move(channels), std::move(req.repeated));
  args.set_headers(req.headers);
  auto inv = std::make_shared<Invocation>(*this, req.window, webview, plugin_name, command, std::move(args),
                                          std::move(scopes));
  const Handler* handler = &entry->handler;
  auto run = [inv, handler, respond = std::move(respond)]() {
    Reply reply = nullptr;
    try {
      reply = (*handler)(*inv);
    } catch (const ArgError& e) {
      reply = Reply::error(e.what());
    } catch (const CommandError& e) {
      reply = Reply::error(e.what());
    } catch (const std::exception& e) {
      DK_ERROR("command {}|{} failed: {}", inv->plugin(), inv->command(), e.what());
      reply = Reply::error(e.what());
    }
    respond(std::move(reply));
  };
  if (entry->inline_) {
    run();
  } else if (entry->ordered) {
    impl_->ordered_queue(plugin_name).post(*runtime_, std::move(run));
  } else {
    runtime_->spawn(std::move(run));
  }
}

Reply App::invoke_sync(InvokeRequest request) {
  std::promise<Reply> promise;
  auto future = promise.get_future();
  invoke(std::move(request), [&promise](Reply r) { promise.set_value(std::move(r)); });
  return future.get();
}

// --- events ---

void App::emit(std::string_view name, const OJson& payload) { impl_->deliver(*this, name, payload, std::nullopt); }

void App::emit_to(std::string_view label, std::string_view name, const OJson& payload) {
  impl_->deliver(*this, name, payload, std::string(label));
}

void App::emit_plugin_event(std::string_view plugin, std::string_view event, const OJson& payload) {
  std::string full = fmt::format("plugin:{}:{}", plugin, event);
  if (!impl_->typed_events.count(full)) {
    DK_ERROR("typed event {} was never registered", full);
    std::fprintf(stderr, "typed event %s was never registered\n", full.c_str());
    std::abort();
  }
  emit(full, payload);
}

ListenerId App::listen(std::string name, EventHandler handler) {
  std::lock_guard lock(impl_->listeners_mutex);
  ListenerId id = impl_->next_native++;
  impl_->native.emplace(id, NativeListener{std::move(name), std::move(handler)});
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->native.erase(id);
}

std::uint32_t App::listen_page(const std::string& webview, std::string event, EventTarget target,
                               std::uint32_t handler) {
  std::lock_guard lock(impl_->listeners_mutex);
  std::uint32_t id = impl_->next_page_id++;
  impl_->pages.push_back(PageListener{webview, std::move(event), std::move(target), handler, id});
  return id;
}

void App::unlisten_page(const std::string& webview, std::string_view event, std::uint32_t event_id) {
  std::lock_guard lock(impl_->listeners_mutex);
  std::erase_if(impl_->pages, [&](const PageListener& l) {
    return l.webview == webview && l.event == event && l.id == event_id;
  });
}

void App::forget_page(const std::string& webview) {
  std::vector<std::function<void(const std::string&)>> hooks;
  {
    std::lock_guard lock(impl_->listeners_mutex);
    std::erase_if(impl_->pages, [&](const PageListener& l) { return l.webview == webview; });
    hooks = impl_->page_reset_hooks;
  }
  for (const auto& hook : hooks) hook(webview);
}

void App::on_page_reset(std::function<void(const std::string& webview)> hook) {
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->page_reset_hooks.push_back(std::move(hook));
}

// --- tasks ---

void App::spawn(std::function<void()> task) { runtime_->spawn(std::move(task)); }
void App::spawn_blocking(std::function<void()> task) { runtime_->spawn_blocking(std::move(task)); }

// --- lifecycle ---

void App::run_setup_hook() {
  std::call_once(impl_->setup_once, [this] {
    if (impl_->setup_hook) impl_->setup_hook(*this);
  });
}

void App::on_exit(std::function<void()> hook) {
  std::lock_guard lock(impl_->exit_mutex);
  impl_->exit_hooks.push_back(std::move(hook));
}

void App::run_exit_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(impl_->exit_mutex);
    if (impl_->exited) return;
    impl_->exited = true;
    hooks.swap(impl_->exit_hooks);
  }
  for (auto& h : hooks) {
    try {
      h();
    } catch (const std::exception& e) {
      DK_ERROR("exit hook failed: {}", e.what());
    }
  }
}

void App::allow_in_scope(const std::string& plugin, Json entry) {
  std::lock_guard lock(impl_->scope_mutex);
  impl_->scope_additions[plugin].push_back(std::move(entry));
}

void App::allow_user_choice(const std::filesystem::path& path, bool directory, bool recursive) {
  const auto norm = normalise_path(path);
  if (!norm || norm->native().find_first_of("*?") != std::string::npos) return;
  std::vector<Json> entries{Json{{"path", norm->string()}}};
  if (directory) entries.push_back(Json{{"path", (*norm / (recursive ? "**" : "*")).string()}});
  for (const auto& entry : entries) {
    allow_in_scope("fs", entry);
    asset_scope_->allow(entry);
  }
}

void App::exit(int code) {
  run_exit_hooks();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// --- builder ---

AppBuilder::AppBuilder() : AppBuilder(builtin_context()) {}
AppBuilder::AppBuilder(const AppContext& context) : context_(&context), authority_(context.authority) {}

AppBuilder& AppBuilder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::setup(std::function<void(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::host(std::unique_ptr<WindowHost> host) {
  host_ = std::move(host);
  return *this;
}
AppBuilder& AppBuilder::paths(BaseDirs dirs) {
  paths_ = std::move(dirs);
  return *this;
}
AppBuilder& AppBuilder::asset_scope(std::shared_ptr<asset_protocol::Scope> scope) {
  asset_scope_ = std::move(scope);
  return *this;
}
AppBuilder& AppBuilder::authority(const CommandAuthority& authority) {
  authority_ = &authority;
  return *this;
}
AppBuilder& AppBuilder::runtime(dk::runtime::Runtime& runtime) {
  runtime_ = &runtime;
  return *this;
}

std::shared_ptr<App> AppBuilder::build() {
  std::shared_ptr<App> app(new App());
  app->context_ = context_;
  app->paths_ = paths_ ? std::move(*paths_) : BaseDirs::from_environment(context_->identifier);
  app->asset_scope_ =
      asset_scope_ ? std::move(asset_scope_) : std::make_shared<asset_protocol::Scope>(context_->asset_protocol_scope, app->paths_);
  app->host_ = host_ ? std::move(host_) : std::make_unique<NullHost>();
  auto& impl = *app->impl_;
  impl.authority = authority_ ? authority_ : &CommandAuthority::builtin();
  impl.setup_hook = std::move(setup_);
  if (runtime_) {
    app->runtime_ = runtime_;
  } else {
    app->own_runtime_ = std::make_unique<dk::runtime::Runtime>();
    app->runtime_ = app->own_runtime_.get();
  }

  std::vector<Plugin> all;
  all.push_back(event_plugin());
  for (auto& p : plugins_) all.push_back(std::move(p));
  plugins_.clear();

  std::vector<std::string> order;
  for (auto& p : all) {
    if (impl.plugins.count(p.name())) throw BuildError(fmt::format("plugin {} is registered twice", p.name()));
    for (const auto& ev : p.events()) {
      std::string full = fmt::format("plugin:{}:{}", p.name(), ev);
      if (!impl.typed_events.insert(full).second)
        throw BuildError(fmt::format("duplicate typed event name {}", full));
    }
    order.push_back(p.name());
    impl.plugins.emplace(p.name(), std::move(p));
  }
  for (const auto& name : order) {
    const auto& step = impl.plugins.at(name).setup_step();
    if (step) step(*app);
  }
  return app;
}

}  // namespace dk::framework
