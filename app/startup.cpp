#include "app/startup.hpp"

#include "app/plugins.hpp"
#include "app/setup.hpp"
#include "libs/tracing-config/log.hpp"

DK_LOG_TARGET("dorrinkale::startup");

namespace dk::app {

namespace {

// The main window could not be shown: the process may be in the middle of a dictation, so this is
// worth a log line, not the end of the program.
void show_or_log(framework::App& app, const MainWindow& main) {
  try {
    main.show(app);
  } catch (const std::exception& e) {
    DK_ERROR("显示主窗口失败: {}", e.what());
  }
}

}  // namespace

void prepare(framework::AppBuilder& builder, const StartOptions& options) {
  // Logging does not exist yet: this record reaches no output.
  DK_INFO("Dorrinkale starting...");
  register_plugins(builder, options);
  builder.setup([main = options.main_window](framework::App& app) { setup_app(app, main); });
}

void show_main_at_start(framework::App& app, const MainWindow& main) { show_or_log(app, main); }

void on_second_instance(framework::App& app, const std::vector<std::string>&, const std::string&,
                        const MainWindow& main) {
  show_or_log(app, main);
}

void on_run_event(framework::App& app, RunEvent event, const MainWindow& main) {
  if (event == RunEvent::Reopen) show_or_log(app, main);
}

}  // namespace dk::app
