// The application: plugins, the command dispatcher with its permission check, events, managed state,
// task pools, base directories and exit hooks.
//
//     auto app = AppBuilder()                        // built-in context (context.hpp)
//                    .plugin(helloworld::init())     // registration order = setup order
//                    .host(std::make_unique<HeadlessHost>(std::cout))
//                    .build();                       // runs every plugin's setup step
//
// Events: `emit` sends to every page listener and every native listener; `emit_to` sends to the
// page listeners of one window label (and to listeners that listen to any target) and to native
// listeners. Pages listen through the core "event" plugin ("plugin:event|listen", ...).
//
// Commands from pages enter through `invoke`, which checks the call against the command authority
// (acl.hpp) before any plugin code runs, reads nothing itself and answers through the responder
// exactly once, from whatever thread finished the work.
//
// Windows: the App holds a `WindowHost`, the seam to the window layer. It runs page callbacks
// (event deliveries and channel messages) and knows which windows exist. The default host is
// headless and knows the labels "main" and "indicator".
//
// Thread safety: every member may be called from any thread, except `build` and `run_setup_hook`
// (main thread, once). The App lives until the process exits; handlers may keep `App&`.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/json.hpp"
#include "framework/paths.hpp"
#include "framework/plugin.hpp"
#include "runtime/pool.hpp"

namespace dk::framework {

struct AppContext;
class CommandAuthority;
namespace asset_protocol {
class Scope;
}

// The application's own page origin. Only pages served from it count as local.
inline constexpr std::string_view kAppScheme = "dorrinkale";
inline constexpr std::string_view kAppOrigin = "dorrinkale://localhost";

enum class CallbackKind { Event, Channel };

// The seam to the window layer (GTK or headless).
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Runs the page callback `id` in the web view `label` with `payload`: an event delivery
  // {"event", "id", "payload"} or a channel message {"message", "index"} / {"end", "index"}.
  // Called from any thread; deliveries to one web view keep their order.
  virtual void run_callback(const std::string& label, std::uint32_t id, const OJson& payload,
                            CallbackKind kind) = 0;
  // Whether a window of this label exists.
  virtual bool has_window(const std::string& label) const = 0;
  // Runs `fn` on the main thread (inline when called there).
  virtual void run_on_main(std::function<void()> fn) { fn(); }
};

// One page invocation.
struct InvokeRequest {
  std::string window = "main";
  std::string webview;  // empty: same as window
  std::string cmd;      // "plugin:<name>|<command>"
  Json args = Json::object();
  std::shared_ptr<const RepeatedKeys> repeated;     // what parse_input found repeated in `args`
  std::optional<std::vector<std::uint8_t>> bytes;  // a raw-bytes body instead of args
  std::map<std::string, std::string> headers;      // request headers, names in lower case
  std::string origin;   // URL of the calling page; empty: the application's own origin

  static InvokeRequest of(std::string cmd, Json args = Json::object(), std::string window = "main") {
    InvokeRequest r;
    r.cmd = std::move(cmd);
    r.args = std::move(args);
    r.window = std::move(window);
    return r;
  }
};
using Responder = std::function<void(Reply)>;

// An event as native listeners see it.
struct Event {
  std::string name;
  std::string payload;  // JSON text
  std::optional<std::string> target;  // the label of emit_to, empty for emit
};
using EventHandler = std::function<void(const Event&)>;
using ListenerId = std::uint64_t;

// Where page listeners listen ({"kind": "Any"}, {"kind": "AnyLabel", "label": "main"}, ...).
struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow } kind = Kind::Any;
  std::string label;
};

// Refused event names: only ASCII letters and digits, '-', '/', ':' and '_' are allowed.
bool is_valid_event_name(std::string_view name);

class BuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return *context_; }
  const BaseDirs& paths() const { return paths_; }
  // Settings object of a plugin from the built-in context (null when it has none).
  const Json& plugin_config(const std::string& plugin) const;
  WindowHost& host() { return *host_; }

  // --- commands ---
  void invoke(InvokeRequest request, Responder respond);
  // Waits for the answer (for tests, tools and benchmarks).
  Reply invoke_sync(InvokeRequest request);

  // --- events ---
  void emit(std::string_view name, const OJson& payload);
  void emit_to(std::string_view label, std::string_view name, const OJson& payload);
  // Emits a typed event "plugin:<plugin>:<event>" registered by that plugin; an unregistered one is
  // a programming error and aborts.
  void emit_plugin_event(std::string_view plugin, std::string_view event, const OJson& payload);
  ListenerId listen(std::string name, EventHandler handler);
  void unlisten(ListenerId id);
  // Page side: what the core "event" plugin does for `listen` and `unlisten`.
  std::uint32_t listen_page(const std::string& webview, std::string event, EventTarget target,
                            std::uint32_t handler);
  void unlisten_page(const std::string& webview, std::string_view event, std::uint32_t event_id);
  // Forgets every page listener of a web view (it reloaded, navigated or closed) and runs the
  // page-reset hooks for it.
  void forget_page(const std::string& webview);
  // Runs `hook(webview)` whenever a web view's page goes away, on the thread that reports it (the
  // main thread for real windows): for what a page held between commands.
  void on_page_reset(std::function<void(const std::string& webview)> hook);

  // Allows `entry` (a scope entry such as {"path": "/home/u/a.wav"}) to every admitted command of
  // `plugin` from now on until the process ends, beside what the permission lists grant; their deny
  // entries still win. A file the user picks in a dialog becomes reachable this way.
  void allow_in_scope(const std::string& plugin, Json entry);
  // A file or folder the user chose, in a file dialog or by dropping it on a window: from now until
  // the process ends the file commands and the asset protocol reach it as they reach their built-in
  // scopes (a folder with the files directly in it, or everything below it when `recursive`), as the
  // framework grants it. A restart forgets it. A name holding a wildcard character could only be
  // granted as a pattern, so it is not granted.
  void allow_user_choice(const std::filesystem::path& path, bool directory, bool recursive);
  // The asset protocol's scope (the pages' local files and media): the built-in patterns and the
  // user's choices of this run.
  asset_protocol::Scope& asset_scope() { return *asset_scope_; }

  // --- managed state ---
  template <class T>
  T& manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    auto [it, fresh] = states_.emplace(std::type_index(typeid(T)), value);
    return *static_cast<T*>(it->second.get());  // an existing state of the type is kept
  }
  template <class T, class... A>
  T& manage(A&&... args) {
    return manage<T>(std::make_shared<T>(std::forward<A>(args)...));
  }
  template <class T>
  T* try_state() {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  // Aborts when nothing of the type is managed (a programming error).
  template <class T>
  T& state() {
    if (T* s = try_state<T>()) return *s;
    missing_state(typeid(T).name());
  }

  // --- tasks ---
  // The asynchronous runtime: commands run on its worker pool; `runtime().spawn(...)` gives a
  // JoinHandle with a stop token (runtime/pool.hpp).
  dk::runtime::Runtime& runtime() { return *runtime_; }
  void spawn(std::function<void()> task);           // the worker pool, detached
  void spawn_blocking(std::function<void()> task);  // the blocking pool, detached

  // --- lifecycle ---
  // The setup hook of the builder; the run loop calls it once before handling its first event.
  void run_setup_hook();
  // Exit hooks run in registration order, once, when the application exits.
  void on_exit(std::function<void()> hook);
  void run_exit_hooks();
  // Runs the exit hooks, flushes the log and standard streams and ends the process with `code`
  // without waiting for busy threads.
  [[noreturn]] void exit(int code);

 private:
  friend class AppBuilder;
  App();
  [[noreturn]] static void missing_state(const char* type);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  const AppContext* context_ = nullptr;
  BaseDirs paths_;
  std::shared_ptr<asset_protocol::Scope> asset_scope_;
  std::unique_ptr<WindowHost> host_;
  std::unique_ptr<dk::runtime::Runtime> own_runtime_;
  dk::runtime::Runtime* runtime_ = nullptr;
  std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

class AppBuilder {
 public:
  AppBuilder();  // the built-in context
  explicit AppBuilder(const AppContext& context);
  AppBuilder& plugin(Plugin plugin);
  AppBuilder& setup(std::function<void(App&)> hook);
  AppBuilder& host(std::unique_ptr<WindowHost> host);
  AppBuilder& paths(BaseDirs dirs);
  // The asset protocol's scope, shared with the window layer that serves the files; default: the
  // context's patterns over the paths.
  AppBuilder& asset_scope(std::shared_ptr<asset_protocol::Scope> scope);
  AppBuilder& authority(const CommandAuthority& authority);  // default: the context's
  // The runtime the framework runs its work on; default: one of its own.
  AppBuilder& runtime(dk::runtime::Runtime& runtime);
  // Runs the plugins' setup steps in registration order. Throws BuildError on a plugin registered
  // twice or a typed event name registered twice.
  std::shared_ptr<App> build();

 private:
  const AppContext* context_;
  const CommandAuthority* authority_ = nullptr;
  std::vector<Plugin> plugins_;
  std::function<void(App&)> setup_;
  std::unique_ptr<WindowHost> host_;
  std::optional<BaseDirs> paths_;
  std::shared_ptr<asset_protocol::Scope> asset_scope_;
  dk::runtime::Runtime* runtime_ = nullptr;
};

}  // namespace dk::framework
