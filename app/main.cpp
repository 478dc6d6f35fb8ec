// Process entry.
//
//   dorrinkale [URL...]                  the desktop program: GTK and WebKitGTK, the GTK main loop on
//                                        this thread, the tray as an application indicator
//   dorrinkale --headless [URL...]       the same on the in-memory window layer, without a display; it
//                                        ends on SIGTERM or SIGINT as on Quit (exit hooks, code 0)
//   dorrinkale --automation              the desktop program driven by WebKit's WebDriver (tests): the
//                                        driver's session gets the main window's view; no single instance
//   ... --ipc-stdio                      a driver run (either way): standard input carries one JSON
//                                        invoke per line, standard output the answers, events and
//                                        channel messages as JSON lines (framework/headless.hpp)
//
// Arguments that are not options belong to the launch (deep links arrive this way); a second launch
// hands them to the running program and ends with code 0. Driver runs stay apart from other launches
// and log from the first record on, to standard error; anything else written to standard output
// there goes to standard error too, so that standard output carries only the protocol.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <string_view>
#include <thread>

#include "app/startup.hpp"
#include "framework/app.hpp"
#include "framework/asset_protocol.hpp"
#include "framework/context.hpp"
#include "framework/gtk.app.hpp"
#include "framework/gtk.tray.hpp"
#include "framework/headless.hpp"
#include "framework/headless.window.hpp"
#include "framework/menu.hpp"
#include "framework/plugins/opener/opener.hpp"
#include "framework/prevent_default.hpp"
#include "framework/window_host.hpp"
#include "libs/assets/web_assets.hpp"
#include "libs/sensevoice-ggml/ggml_engine.hpp"
#include "libs/sensevoice/engine.hpp"
#include "libs/tracing-config/debug.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/windows/windows.hpp"
#include "runtime/pool.hpp"

DK_LOG_TARGET("dorrinkale::startup");

namespace {

// A start that failed before anything ran, told apart from an ordinary failure (1).
constexpr int kRuntimeFailedExit = 101;

using dk::framework::App;
using dk::framework::AppBuilder;
using dk::framework::AppWindowHost;

struct Options {
  bool headless = false;
  bool ipc_stdio = false;
  bool automation = false;
};

void usage(std::FILE* to) { std::fputs("usage: dorrinkale [--headless | --automation] [--ipc-stdio] [URL...]\n", to); }

const dk::framework::TableAssetSource& web_asset_source() {
  static const dk::framework::TableAssetSource source(dk::assets::web_assets());
  return source;
}

// SIGTERM and SIGINT: blocked in every thread of a headless run (before any thread starts) and
// taken by its main thread as an exit request.
sigset_t stop_signals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  return stop;
}

// The protocol stream of a driver run: the real standard output, which from now on is reserved for it.
class ProtocolOut {
 public:
  ProtocolOut() : fd_(::dup(STDOUT_FILENO)), buf_(fd_, std::ios::out), out_(&buf_) {
    if (fd_ < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::perror("dorrinkale");
      std::exit(1);
    }
    dk::log::install_for_testing(dk::log::build_filter(std::getenv("RUST_LOG")),
                                 dk::log::colour_from_env(std::getenv("NO_COLOR")), [](std::string_view line) {
                                   std::fwrite(line.data(), 1, line.size(), stderr);
                                   std::fputc('\n', stderr);
                                 });
  }
  std::ostream& stream() { return out_; }

 private:
  int fd_;
  __gnu_cxx::stdio_filebuf<char> buf_;
  std::ostream out_;
};

// Builds the application; a failure ends the process with the framework's error.
std::shared_ptr<App> build(AppBuilder& builder, const dk::app::StartOptions& options, dk::runtime::Runtime& runtime,
                           std::unique_ptr<dk::framework::WindowHost> host) {
  dk::app::prepare(builder, options);
  try {
    return builder.host(std::move(host)).runtime(runtime).build();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::fflush(stderr);
    std::_Exit(1);
  }
}

dk::app::StartOptions start_options(const Options& opts) {
  // A driven copy must not hand over to (or be handed) another launch.
  return {.single_instance = !opts.ipc_stdio && !opts.automation, .main_window = dk::app::windows_plugin_main_window()};
}

// The window layer's part of start-up: pages connected, the window-event hook installed.
void connect(App& app, AppWindowHost& windows) {
  windows.attach(app);
  dk::windows::install_window_event_hook(app);
}

int run_desktop(const Options& opts, int& argc, char**& argv, dk::runtime::Runtime& runtime) {
  using namespace dk::framework;
  std::unique_ptr<ProtocolOut> protocol;
  if (opts.ipc_stdio) protocol = std::make_unique<ProtocolOut>();
  const BaseDirs dirs = BaseDirs::from_environment(builtin_context().identifier);
  GtkPlatform::Options gtk_options;
  gtk_options.assets = &dk::assets::web_assets();
  gtk_options.data_dir = dirs.app_data() / "webview";
  gtk_options.cache_dir = dirs.app_cache() / "webview";
  gtk_options.page_scripts.push_back(prevent_default::script());
  gtk_options.automation = opts.automation;
  // Links the pages send out (new windows for secure web addresses) go to the opener.
  gtk_options.open_external = [](const std::string& url) {
    if (auto opened = opener::open_with_system(url); !opened)
      DK_WARN("cannot open {}: {}", dk::debug::repr(url), opened.error().to_string());
  };
  // The window layer serves files within it; the dialogs and drops widen it through the App.
  auto asset_scope = std::make_shared<asset_protocol::Scope>(builtin_context().asset_protocol_scope, dirs);
  gtk_options.asset_file_allowed = [asset_scope](const std::filesystem::path& path) { return asset_scope->allowed(path); };
  std::unique_ptr<GtkRunner> gtk;
  try {
    gtk = std::make_unique<GtkRunner>(argc, argv, std::move(gtk_options));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dorrinkale: %s\n", e.what());
    return 1;
  }
  // A driver script takes part as a page of its own ("ipc-stdio").
  std::unique_ptr<HeadlessHost> stdio;
  if (protocol) {
    stdio = std::make_unique<HeadlessHost>(protocol->stream(), std::set<std::string>{"ipc-stdio"});
    gtk->windows().set_page_sink(stdio.get());
  }
  AppBuilder builder;
  const dk::app::StartOptions options = start_options(opts);
  auto app = build(builder.paths(dirs).asset_scope(asset_scope), options, runtime, gtk->take_host());
  connect(*app, gtk->windows());
  menus(*app).set_tray_backend(make_gtk_tray_backend(dirs.temp()));
  dk::app::show_main_at_start(*app, options.main_window);
  if (stdio) {
    std::thread([app, host = stdio.get()] {
      run_ipc_stdio(*app, *host, std::cin);
      app->exit(0);
    }).detach();
  }
  gtk->run(*app);
  app->exit(0);
}

int run_headless(const Options& opts, dk::runtime::Runtime& runtime) {
  using namespace dk::framework;
  std::unique_ptr<ProtocolOut> protocol;
  std::unique_ptr<HeadlessHost> stdio;
  if (opts.ipc_stdio) {
    protocol = std::make_unique<ProtocolOut>();
    stdio = std::make_unique<HeadlessHost>(protocol->stream());
  }
  auto windows = std::make_unique<AppWindowHost>(std::make_unique<HeadlessPlatform>(), stdio.get());
  AppWindowHost& windows_ref = *windows;
  AppBuilder builder;
  const dk::app::StartOptions options = start_options(opts);
  auto app = build(builder, options, runtime, std::move(windows));
  connect(*app, windows_ref);
  if (stdio) {
    // A driver asks for the windows it wants.
    app->run_setup_hook();
    run_ipc_stdio(*app, *stdio, std::cin);
    protocol->stream().flush();
    app->exit(0);
  }
  dk::app::show_main_at_start(*app, options.main_window);
  app->run_setup_hook();
  const sigset_t stop = stop_signals();
  int signal = 0;
  while (sigwait(&stop, &signal) != 0) {
  }
  app->exit(0);
}

// Every dictation starts threads (session tasks, the sound server's loop, the recogniser's) and frees
// multi-megabyte buffers (the voice detector's model and ring). Left to its defaults, glibc gives
// threads up to eight heaps per core, and after the first large free it raises its mmap threshold, so
// later large buffers are carved from those heaps, which keep the memory once freed: resident memory
// grew by megabytes per hundred dictations. Two heaps and a fixed threshold send large buffers back
// to the system when freed. Called before any thread starts.
void tune_malloc() {
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  tune_malloc();
  Options opts;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--headless") {
      opts.headless = true;
    } else if (arg == "--ipc-stdio") {
      opts.ipc_stdio = true;
    } else if (arg == "--automation") {
      opts.automation = true;
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else if (arg.starts_with("-")) {
      std::fprintf(stderr, "dorrinkale: unknown argument %s\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  if (opts.headless && !opts.ipc_stdio) {
    const sigset_t stop = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  }
  dk::framework::register_asset_source(&web_asset_source());
  // SenseVoice.cpp models ("sense_voice_cpp", the transcriber's default kind) run on our ggml engine.
  dk::sensevoice::engine::set_engine(dk::sensevoice_ggml::make_engine());
  std::unique_ptr<dk::runtime::Runtime> runtime;
  try {
    runtime = std::make_unique<dk::runtime::Runtime>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return kRuntimeFailedExit;
  }
  if (opts.headless) return run_headless(opts, *runtime);
  return run_desktop(opts, argc, argv, *runtime);
}
