#include "framework/plugin.hpp"

#include "framework/acl.hpp"

namespace dk::framework {

Invocation::Invocation(App& app, std::string window, std::string webview, std::string plugin,
                       std::string command, Args args, std::shared_ptr<const CommandScopes> scopes)
    : app_(&app),
      window_(std::move(window)),
      webview_(std::move(webview)),
      plugin_(std::move(plugin)),
      command_(std::move(command)),
      args_(std::move(args)),
      scopes_(scopes ? std::move(scopes) : std::make_shared<const CommandScopes>()) {}

const CommandScopes& Invocation::scopes() const { return *scopes_; }

Plugin& Plugin::cmd(std::string name, Handler handler) {
  commands_[std::move(name)] = Command{std::move(handler), false};
  return *this;
}

Plugin& Plugin::cmd_inline(std::string name, Handler handler) {
  commands_[std::move(name)] = Command{std::move(handler), true};
  return *this;
}

Plugin& Plugin::cmd_ordered(std::string name, Handler handler) {
  commands_[std::move(name)] = Command{std::move(handler), false, true};
  return *this;
}

Plugin& Plugin::event(std::string name) {
  events_.push_back(std::move(name));
  return *this;
}

Plugin& Plugin::setup(std::function<void(App&)> step) {
  setup_ = std::move(step);
  return *this;
}

}  // namespace dk::framework
