// The real @tauri-apps/api package, bundled into a test page, against the GTK host in WebKitGTK:
// invokes with JSON and bytes both ways, errors as plain strings, listen/emit/unlisten, a channel,
// the window metadata, the permission check, and a navigation away that is refused.
// Needs a display: run through with_xvfb.sh.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "framework/acl.hpp"
#include "framework/channel.hpp"
#include "framework/gtk.window.hpp"
#include "framework/window_host.hpp"
#include "libs/assets/asset_table.hpp"

namespace dk::contract {
const assets::AssetTable& assets();
}

namespace dk::framework {
namespace {

CommandAuthority authority_with_contract_commands() {
  CommandAuthority authority = CommandAuthority::builtin();
  for (const char* cmd : {"echo", "fail", "bytes", "count", "ping_me", "stream", "report"})
    authority.allowed_commands[std::string("plugin:contract|") + cmd] = {CommandGrant{std::nullopt, {"*"}, {}, ""}};
  return authority;
}

TEST(GtkContract, ApiPackageTalksToTheHost) {
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) GTEST_SKIP() << "no display";

  std::mutex mutex;
  Json results;
  std::vector<std::string> opened;
  std::vector<std::string> page_events;

  GtkPlatform::Options options;
  options.assets = &contract::assets();
  options.open_external = [&](const std::string& url) {
    std::lock_guard lock(mutex);
    opened.push_back(url);
  };
  auto platform = std::make_unique<GtkPlatform>(options);
  GtkPlatform* gtk = platform.get();
  auto host = std::make_unique<AppWindowHost>(std::move(platform));
  AppWindowHost* windows = host.get();

  Plugin contract("contract");
  contract.cmd("echo", [](Invocation& inv) -> Reply { return OJson::parse(inv.args().body().dump()); })
      .cmd("fail", [](Invocation&) -> Reply { throw CommandError("boom"); })
      .cmd("bytes", [](Invocation&) -> Reply { return Reply::bytes({1, 2, 3}); })
      .cmd("count", [](Invocation& inv) -> Reply {
        const auto* bytes = inv.args().bytes();
        return OJson(bytes ? bytes->size() : 0);
      })
      .cmd("ping_me", [](Invocation& inv) -> Reply {
        inv.app().emit("contract-ping", OJson{{"n", inv.args().get<int>("n")}});
        return nullptr;
      })
      .cmd("stream", [](Invocation& inv) -> Reply {
        Channel channel = inv.args().channel("onEvent");
        const int count = inv.args().get<int>("count");
        std::thread sender([channel, count] {
          for (int i = 0; i < count; ++i) channel.send(OJson{{"i", i}});
        });
        sender.join();
        return OJson("done");
      })
      .cmd("report", [&](Invocation& inv) -> Reply {
        {
          std::lock_guard lock(mutex);
          results = inv.args().get<Json>("results");
        }
        gtk_post([gtk] { gtk->quit(); });
        return nullptr;
      });

  const auto root = std::filesystem::temp_directory_path() / ("dk-contract-" + std::to_string(::getpid()));
  const CommandAuthority authority = authority_with_contract_commands();  // the App keeps a reference
  auto app = AppBuilder()
                 .authority(authority)
                 .plugin(contract)
                 .host(std::move(host))
                 .paths(BaseDirs::under(root, "zid.avedozidiri"))
                 .build();
  windows->attach(*app);
  app->listen("page-says", [&](const Event& e) {
    std::lock_guard lock(mutex);
    page_events.push_back(e.payload);
  });

  WindowConfig config;
  config.label = "main";
  config.url = "/";
  config.inner_size = LogicalSize{640, 480};
  config.visible = true;
  windows->get_or_create(config);
  const guint timeout = g_timeout_add_seconds(
      60, [](gpointer data) {
        static_cast<GtkPlatform*>(data)->quit();
        return G_SOURCE_REMOVE;
      },
      gtk);
  gtk->run();
  g_source_remove(timeout);
  std::filesystem::remove_all(root);

  std::lock_guard lock(mutex);
  ASSERT_FALSE(results.is_null()) << "the page never reported";
  EXPECT_EQ(results["label"], "main");
  EXPECT_EQ(results["echo"], Json::parse(R"({"n":[1,2.5],"text":"quote \" backslash \\ line\u2028end"})"));
  EXPECT_EQ(results["error"], Json::parse(R"({"thrown":"boom"})"));
  EXPECT_EQ(results["bytesAnswer"], Json::parse("[1,2,3]"));
  EXPECT_EQ(results["bytesBody"], 5);
  EXPECT_EQ(results["event"], Json::parse(R"({"name":"contract-ping","payload":{"n":7}})"));
  EXPECT_EQ(results["afterUnlisten"], 0);
  EXPECT_EQ(results["emit"], "sent");
  EXPECT_EQ(page_events, std::vector<std::string>{R"({"hello":"native"})"});
  EXPECT_EQ(results["channel"],
            Json::parse(R"({"answer":"done","messages":[{"i":0},{"i":1},{"i":2},{"i":3},{"i":4}]})"));
  EXPECT_EQ(results["refused"], Json::parse(R"({"thrown":"Command plugin:misc|is_online not allowed by ACL"})"));
  EXPECT_EQ(results["navigation"], "dorrinkale://localhost/");
  EXPECT_TRUE(opened.empty());  // no user gesture: refused, not handed to the browser
}

}  // namespace
}  // namespace dk::framework
