// Process entry. `dorrinkale --headless --ipc-stdio` runs the native half without a display: one JSON
// invoke per line on standard input, answers, events and channel messages as JSON lines on standard
// output (framework/headless.hpp). Log records then go to standard error so that standard output
// carries only the protocol.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "app/plugins.hpp"
#include "framework/app.hpp"
#include "framework/headless.hpp"
#include "libs/tracing-config/log.hpp"

namespace {

struct Options {
  bool headless = false;
  bool ipc_stdio = false;
};

void usage(std::FILE* to) {
  std::fputs("usage: dorrinkale [--headless [--ipc-stdio]]\n", to);
}

int run_headless(const Options& opts) {
  using namespace dk::framework;
  if (opts.ipc_stdio) {
    dk::log::install_for_testing(dk::log::build_filter(std::getenv("RUST_LOG")),
                                 dk::log::colour_from_env(std::getenv("NO_COLOR")), [](std::string_view line) {
                                   std::fwrite(line.data(), 1, line.size(), stderr);
                                   std::fputc('\n', stderr);
                                 });
  }
  auto host = std::make_unique<HeadlessHost>(std::cout);
  HeadlessHost& host_ref = *host;
  AppBuilder builder;
  dk::app::register_plugins(builder);
  std::shared_ptr<App> app;
  try {
    app = builder.host(std::move(host)).build();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  app->run_setup_hook();
  if (opts.ipc_stdio) {
    run_ipc_stdio(*app, host_ref, std::cin);
    app->exit(0);
  }
  for (;;) ::pause();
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
  if (opts.ipc_stdio && !opts.headless) {
    std::fputs("dorrinkale: --ipc-stdio needs --headless\n", stderr);
    return 2;
  }
  if (opts.headless) return run_headless(opts);
  // The windowed start-up is not built yet; the headless host is the only one so far.
  std::fputs("dorrinkale: only --headless is available in this build\n", stderr);
  return 2;
}
