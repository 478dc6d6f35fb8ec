// Process entry.
//
// `dorrinkale` runs on GTK: the main window opens on the interface's start page and the GTK main loop
// runs on this thread. `dorrinkale --headless` runs the native half on the in-memory window layer.
// With `--ipc-stdio` (either way) standard input carries one JSON invoke per line and standard output
// the answers, events and channel messages as JSON lines (framework/headless.hpp); log records then
// go to standard error so that standard output carries only the protocol.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <thread>

#include "app/plugins.hpp"
#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/gtk.app.hpp"
#include "framework/headless.hpp"
#include "framework/headless.window.hpp"
#include "framework/window_host.hpp"
#include "libs/assets/web_assets.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/windows/windows.hpp"

DK_LOG_TARGET("dorrinkale::app");

namespace {

struct Options {
  bool headless = false;
  bool ipc_stdio = false;
};

void usage(std::FILE* to) {
  std::fputs("usage: dorrinkale [--headless] [--ipc-stdio]\n", to);
}

void log_to_stderr() {
  dk::log::install_for_testing(dk::log::build_filter(std::getenv("RUST_LOG")),
                               dk::log::colour_from_env(std::getenv("NO_COLOR")), [](std::string_view line) {
                                 std::fwrite(line.data(), 1, line.size(), stderr);
                                 std::fputc('\n', stderr);
                               });
}

const dk::framework::TableAssetSource& web_asset_source() {
  static const dk::framework::TableAssetSource source(dk::assets::web_assets());
  return source;
}

// The window layer's part of start-up: the window-event hook, geometry saved at exit, and the main
// window shown (a failure is logged, not fatal).
void start_windows(dk::framework::App& app, dk::framework::AppWindowHost& windows) {
  windows.attach(app);
  dk::windows::install_window_event_hook(app);
  app.on_exit([&app, &windows] {
    dk::framework::window_state_store(app).save(windows, dk::framework::kStateAll);
  });
  try {
    dk::windows::show(app, dk::windows::TolmaraWindow::Main);
  } catch (const std::exception& e) {
    DK_ERROR("显示主窗口失败: {}", e.what());
  }
}

std::shared_ptr<dk::framework::App> build(std::unique_ptr<dk::framework::WindowHost> host) {
  dk::framework::AppBuilder builder;
  dk::app::register_plugins(builder);
  try {
    return builder.host(std::move(host)).build();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return nullptr;
  }
}

int run_headless(const Options& opts) {
  using namespace dk::framework;
  if (opts.ipc_stdio) log_to_stderr();
  HeadlessHost stdio(std::cout);
  auto host = std::make_unique<AppWindowHost>(std::make_unique<HeadlessPlatform>(), &stdio);
  AppWindowHost& windows = *host;
  auto app = build(std::move(host));
  if (!app) return 1;
  windows.attach(*app);
  dk::windows::install_window_event_hook(*app);
  app->run_setup_hook();
  if (opts.ipc_stdio) {
    run_ipc_stdio(*app, stdio, std::cin);
    app->exit(0);
  }
  for (;;) ::pause();
}

int run_windowed(const Options& opts, int& argc, char**& argv) {
  using namespace dk::framework;
  if (opts.ipc_stdio) log_to_stderr();
  const BaseDirs dirs = BaseDirs::from_environment(builtin_context().identifier);
  GtkPlatform::Options gtk_options;
  gtk_options.assets = &dk::assets::web_assets();
  gtk_options.data_dir = dirs.app_data() / "webview";
  gtk_options.cache_dir = dirs.app_cache() / "webview";
  std::unique_ptr<GtkRunner> gtk;
  try {
    gtk = std::make_unique<GtkRunner>(argc, argv, std::move(gtk_options));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dorrinkale: %s\n", e.what());
    return 1;
  }
  // With --ipc-stdio, a script drives the program as a page of its own ("ipc-stdio").
  HeadlessHost stdio(std::cout, {"ipc-stdio"});
  AppWindowHost& windows = gtk->windows();
  if (opts.ipc_stdio) windows.set_page_sink(&stdio);
  auto host = gtk->take_host();
  auto app = build(std::move(host));
  if (!app) return 1;
  start_windows(*app, windows);
  if (opts.ipc_stdio) {
    std::thread([app, &stdio] {
      run_ipc_stdio(*app, stdio, std::cin);
      app->exit(0);
    }).detach();
  }
  return gtk->run(*app);
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--headless") {
      opts.headless = true;
    } else if (arg == "--ipc-stdio") {
      opts.ipc_stdio = true;
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "dorrinkale: unknown argument %s\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  dk::framework::register_asset_source(&web_asset_source());
  if (opts.headless) return run_headless(opts);
  return run_windowed(opts, argc, argv);
}
