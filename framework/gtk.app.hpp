// Running the application on GTK: GTK is initialised and the window layer made before the App is
// built (the App takes the host), and the main loop runs on the calling thread, which becomes the
// main thread of every window.
//
//     GtkRunner gtk(argc, argv, {.assets = &dk::assets::web_assets()});
//     auto app = AppBuilder().plugin(...).host(gtk.take_host()).build();
//     gtk.attach(*app);
//     ... show the first window ...
//     return gtk.run(*app);
#pragma once

#include <functional>
#include <memory>

#include "framework/app.hpp"
#include "framework/gtk.window.hpp"
#include "framework/window_host.hpp"

namespace dk::framework {

class GtkRunner {
 public:
  // Throws WindowError when there is no display.
  GtkRunner(int& argc, char**& argv, GtkPlatform::Options options);

  std::unique_ptr<WindowHost> take_host() { return std::move(host_); }
  AppWindowHost& windows() { return *windows_; }
  GtkPlatform& platform() { return *platform_; }

  // Connects the pages to `app`.
  void attach(App& app) { windows_->attach(app); }
  // Runs the main loop; the application's setup hook runs on its first turn. Returns when `quit` is
  // called.
  int run(App& app);
  void quit() { platform_->quit(); }

 private:
  std::unique_ptr<AppWindowHost> host_;
  AppWindowHost* windows_ = nullptr;
  GtkPlatform* platform_ = nullptr;
};

}  // namespace dk::framework
