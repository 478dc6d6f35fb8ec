// The real @tauri-apps/api package, bundled into a test page, against the GTK host in WebKitGTK:
// invokes with JSON and bytes both ways, errors as plain strings, listen/emit/unlisten, a channel,
// the window metadata, the permission check, and a navigation away that is refused.
// Needs a display: run through with_xvfb.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "framework/channel.hpp"
#include "framework/tests/contract_page.hpp"
#include "libs/assets/asset_table.hpp"

namespace dk::contract {
const assets::AssetTable& assets();
}

namespace dk::framework {
namespace {

TEST(GtkContract, ApiPackageTalksToTheHost) {
  if (!contract::ContractPage::have_display()) GTEST_SKIP() << "no display";

  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<std::string> page_events;

  GtkPlatform::Options options;
  options.assets = &contract::assets();
  options.open_external = [&](const std::string& url) {
    std::lock_guard lock(mutex);
    opened.push_back(url);
  };
  contract::ContractPage page(options);
  page.contract()
      .cmd("echo", [](Invocation& inv) -> Reply { return OJson::parse(inv.args().body().dump()); })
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
      });

  const auto root = std::filesystem::temp_directory_path() / ("dk-contract-" + std::to_string(::getpid()));
  Json results = page.run(AppBuilder().paths(BaseDirs::under(root, "zid.avedozidiri")), [&](App& app) {
    app.listen("page-says", [&](const Event& e) {
      std::lock_guard lock(mutex);
      page_events.push_back(e.payload);
    });
  });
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
