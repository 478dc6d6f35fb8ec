#include "app/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/deep_link.hpp"
#include "framework/deep_link.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/trayv2/trayv2.hpp"

DK_LOG_TARGET("dorrinkale::setup");

namespace dk::app {

namespace fs = std::filesystem;

void stop_process(const std::string& text) {
  DK_ERROR("{}", text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

void setup_app(framework::App& app, const MainWindow& main) {
  const fs::path data = app.paths().app_data();
  if (data.empty()) stop_process("unknown path");
  std::error_code ec;
  fs::create_directories(data / "logs", ec);
  if (ec) stop_process(ec.message() + " (os error " + std::to_string(ec.value()) + ")");

  dk::log::init_once();
  DK_INFO("{}", kStartBanner);

  app.listen(std::string(framework::deep_link::kNewUrlEvent),
             [&app, main](const framework::Event& event) { handle_deep_link(app, event.payload, main); });

  try {
    trayv2::create_tray(app);
    trayv2::edit_app_menu(app);
  } catch (const std::exception& e) {
    stop_process(e.what());
  }
  // Launch at login is the user's choice from the settings and is left as it is.
}

}  // namespace dk::app
