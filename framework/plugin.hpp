// Plugins: a name, a table of commands, typed events, managed state and a setup step.
//
//     dk::framework::Plugin init() {
//       using namespace dk::framework;
//       return Plugin("listener")
//           .event("session-event")                        // typed event "plugin:listener:session-event"
//           .setup([](App& app) { app.manage<State>(); })  // runs when the application is built
//           .commands(commands());                         // the plugin's table (command_table.hpp)
//     }
//
// A handler reads its arguments and answers, for example:
//     [](Invocation& inv) -> Reply {
//       auto id = inv.args().get<std::string>("sessionId");
//       ...
//       return nullptr;                                    // answers JSON null
//     }
//
// A command is invoked as "plugin:<plugin name>|<command>". Its handler runs on a worker thread of
// the command pool (at least 8 threads, so a handler may block for seconds; hand longer work to
// `App::spawn_blocking`). `cmd_inline` instead answers on the thread that delivers the invocation:
// only for handlers that never block. `cmd_ordered` runs on the pool too, but one call at a time per
// plugin, in the order the calls arrived. A handler answers with a `Reply` (JSON, bytes or an error
// text); throwing `ArgError` (from reading arguments) or `CommandError` answers with its text, and any
// other std::exception answers with what() after an error log line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "framework/args.hpp"
#include "framework/json.hpp"

namespace dk::framework {

class App;
struct CommandScopes;
struct CommandSpec;

// A command's answer: a JSON value, raw bytes, or an error text.
class Reply {
 public:
  // Any value nlohmann can write: `return "pong";`, `return nullptr;`, `return record;` (with to_json).
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Reply> && std::is_constructible_v<OJson, T &&>)
  Reply(T&& value) : v_(OJson(std::forward<T>(value))) {}  // NOLINT: implicit on purpose
  static Reply ok(OJson value = nullptr) { return Reply(std::move(value)); }
  static Reply bytes(std::vector<std::uint8_t> data) {
    Reply r(nullptr);
    r.v_ = std::move(data);
    return r;
  }
  static Reply error(std::string text) {
    Reply r(nullptr);
    r.v_ = Error{std::move(text)};
    return r;
  }

  bool is_ok() const { return !std::holds_alternative<Error>(v_); }
  bool is_bytes() const { return std::holds_alternative<std::vector<std::uint8_t>>(v_); }
  const OJson& json() const { return std::get<OJson>(v_); }
  const std::vector<std::uint8_t>& data() const { return std::get<std::vector<std::uint8_t>>(v_); }
  const std::string& error_text() const { return std::get<Error>(v_).text; }

 private:
  struct Error {
    std::string text;
  };
  std::variant<OJson, std::vector<std::uint8_t>, Error> v_;
};

// A failing command: what() is the text the page receives.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

// One call of a command, as its handler sees it.
class Invocation {
 public:
  Invocation(App& app, std::string window, std::string webview, std::string plugin, std::string command,
             Args args, std::shared_ptr<const CommandScopes> scopes);

  App& app() const { return *app_; }
  // Label of the window whose page invoked the command ("main", "indicator"; "" for native calls).
  const std::string& window() const { return window_; }
  const std::string& webview() const { return webview_; }
  const std::string& plugin() const { return plugin_; }
  const std::string& command() const { return command_; }
  Args& args() { return args_; }
  const Args& args() const { return args_; }
  // The scopes the permission check attached to this call (command scopes and the plugin's global
  // scope); see scope.hpp for the checks.
  const CommandScopes& scopes() const;

 private:
  App* app_;
  std::string window_, webview_, plugin_, command_;
  Args args_;
  std::shared_ptr<const CommandScopes> scopes_;
};

using Handler = std::function<Reply(Invocation&)>;

class Plugin {
 public:
  explicit Plugin(std::string name) : name_(std::move(name)) {}

  // A command run on the command pool.
  Plugin& cmd(std::string name, Handler handler);
  // A command answered at once on the delivering thread (never blocks).
  Plugin& cmd_inline(std::string name, Handler handler);
  // A command run on the command pool after every earlier ordered call of this plugin has finished,
  // in arrival order (for stores whose later write must win).
  Plugin& cmd_ordered(std::string name, Handler handler);
  // Every command of a table, each run as its `dispatch` says (command_table.hpp).
  Plugin& commands(const std::vector<CommandSpec>& table);
  // A typed event of this plugin, emitted as "plugin:<plugin>:<name>" with App::emit_plugin_event.
  // Building the application fails if another plugin already registered the same full name.
  Plugin& event(std::string name);
  // Runs once when the application is built, in plugin registration order.
  Plugin& setup(std::function<void(App&)> step);

  const std::string& name() const { return name_; }

  struct Command {
    Handler handler;
    bool inline_ = false;
    bool ordered = false;
  };
  const std::map<std::string, Command>& commands() const { return commands_; }
  const std::vector<std::string>& events() const { return events_; }
  const std::function<void(App&)>& setup_step() const { return setup_; }

 private:
  std::string name_;
  std::map<std::string, Command> commands_;
  std::vector<std::string> events_;
  std::function<void(App&)> setup_;
};

}  // namespace dk::framework
