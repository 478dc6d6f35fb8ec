// The harness of the contract checks: a page bundled from the pinned packages (dk_contract_page in
// framework/window.cmake) shown in window "main" of the program's GTK host, with the program's own
// permission lists, until the page hands its results to "plugin:contract|report".
// Needs a display: run the test through with_xvfb.sh.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/gtk.window.hpp"

namespace dk::contract {

using framework::App;
using framework::AppBuilder;
using framework::CommandAuthority;
using framework::GtkPlatform;
using framework::Json;
using framework::Plugin;

class ContractPage {
 public:
  // `options.assets` is the page.
  explicit ContractPage(GtkPlatform::Options options);

  // False (the test skips) when GTK finds no display.
  static bool have_display();

  // The plugin "contract", with `report`; add the commands the page calls besides the program's.
  Plugin& contract() { return contract_; }

  // Builds the application from `builder` with the GTK host, the contract plugin and the program's
  // permission lists (plus every contract command), calls `before_show`, shows the page and runs
  // the GTK loop until the page reports or `timeout` passes. Answers the reported results, null
  // when the page never reported.
  Json run(AppBuilder& builder, const std::function<void(App&)>& before_show = {},
           std::chrono::seconds timeout = std::chrono::seconds(60));

  App& app() { return *app_; }

 private:
  GtkPlatform::Options options_;
  Plugin contract_{"contract"};
  CommandAuthority authority_;  // the application keeps a reference
  std::shared_ptr<App> app_;
  std::mutex mutex_;
  Json results_;
};

}  // namespace dk::contract
