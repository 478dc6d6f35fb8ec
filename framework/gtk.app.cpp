#include "framework/gtk.app.hpp"

#include <gtk/gtk.h>

namespace dk::framework {

GtkRunner::GtkRunner(int& argc, char**& argv, GtkPlatform::Options options) {
  if (!gtk_init_check(&argc, &argv)) throw WindowError("cannot open the display");
  auto platform = std::make_unique<GtkPlatform>(std::move(options));
  platform_ = platform.get();
  host_ = std::make_unique<AppWindowHost>(std::move(platform));
  windows_ = host_.get();
}

int GtkRunner::run(App& app) {
  windows_->attach(app);
  gtk_post([&app] { app.run_setup_hook(); });
  platform_->run();
  return 0;
}

}  // namespace dk::framework
