#include "framework/tests/contract_page.hpp"

#include <gtk/gtk.h>

#include "framework/window_host.hpp"

namespace dk::contract {

using namespace framework;


ContractPage::ContractPage(GtkPlatform::Options options) : options_(std::move(options)) {}

bool ContractPage::have_display() {
  int argc = 0;
  char** argv = nullptr;
  return gtk_init_check(&argc, &argv);
}

Json ContractPage::run(AppBuilder& builder, const std::function<void(App&)>& before_show, std::chrono::seconds timeout) {
  auto platform = std::make_unique<GtkPlatform>(options_);
  GtkPlatform* gtk = platform.get();
  auto host = std::make_unique<AppWindowHost>(std::move(platform));
  AppWindowHost* windows = host.get();

  contract_.cmd("report", [this, gtk](Invocation& inv) -> Reply {
    {
      std::lock_guard lock(mutex_);
      results_ = inv.args().get<Json>("results");
    }
    gtk_post([gtk] { gtk->quit(); });
    return nullptr;
  });
  authority_ = CommandAuthority::builtin();
  for (const auto& [name, command] : contract_.commands())
    authority_.allowed_commands["plugin:contract|" + name] = {CommandGrant{std::nullopt, {"*"}, {}, ""}};

  app_ = builder.authority(authority_).plugin(contract_).host(std::move(host)).build();
  windows->attach(*app_);
  if (before_show) before_show(*app_);

  WindowConfig config;
  config.label = "main";
  config.url = "/";
  config.inner_size = LogicalSize{640, 480};
  config.visible = true;
  windows->get_or_create(config);
  const guint timer = g_timeout_add_seconds(
      static_cast<guint>(timeout.count()),
      [](gpointer data) {
        static_cast<GtkPlatform*>(data)->quit();
        return G_SOURCE_REMOVE;
      },
      gtk);
  gtk->run();
  g_source_remove(timer);
  std::lock_guard lock(mutex_);
  return results_;
}

}  // namespace dk::contract
