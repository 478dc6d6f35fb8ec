// The real @tauri-apps/plugin-http package, bundled into a test page (ui/contract/http.js), against
// the http and resources plugins in the program's WebKitGTK host with the program's own permission
// lists, and a server of the test's own on 127.0.0.1. Needs a display: run through with_xvfb.sh.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "framework/plugins/http/http.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "framework/tests/contract_page.hpp"
#include "libs/http/testing/http_server.hpp"

namespace dk::contract {
const assets::AssetTable& http_assets();
}

namespace dk::framework::http {
namespace {

using namespace std::chrono_literals;
using dk::testing::Connection;
using dk::testing::HttpServer;
using dk::testing::Request;

// What the page has read so far, as it tells the host.
struct PageProgress {
  std::mutex mutex;
  std::condition_variable changed;
  int pieces = 0;
  bool wait_for(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return pieces >= count; });
  }
};

TEST(HttpContract, PackageStreamsAndAbortsThroughThePlugin) {
  if (!contract::ContractPage::have_display()) GTEST_SKIP() << "no display";
  PageProgress progress;
  HttpServer server;
  // Each event goes out only once the page has the one before it: the page can only finish if the
  // body reaches it piece by piece.
  server.route("/events", [&](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (int i = 1; i <= 3; ++i) {
      const std::string event = "data: " + std::to_string(i) + "\n\n";
      c.send(fmt::format("{:x}\r\n{}\r\n", event.size(), event));
      if (!progress.wait_for(i)) return;
    }
    c.send("0\r\n\r\n");
  });
  server.route("/stall", [](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 100000\r\n\r\ndata: first\n\n");
    c.pause(60s);
  });
  server.route("/denied", [](const Request&, Connection& c) { c.send("HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n"); });

  GtkPlatform::Options options;
  options.assets = &contract::http_assets();
  contract::ContractPage page(options);
  page.contract()
      .cmd_inline("server", [&](Invocation&) -> Reply { return server.url(""); })
      .cmd_inline("got", [&](Invocation&) -> Reply {
        std::lock_guard lock(progress.mutex);
        ++progress.pieces;
        progress.changed.notify_all();
        return nullptr;
      });
  const Json results = page.run(AppBuilder().plugin(resources::init()).plugin(init()));

  ASSERT_FALSE(results.is_null()) << "the page never reported";
  ASSERT_FALSE(results.contains("crashed")) << results.dump();
  EXPECT_EQ(results["sse"], Json::parse(R"({"status":200,"type":"text/event-stream",
                                           "pieces":["data: 1\n\n","data: 2\n\n","data: 3\n\n"]})"));
  EXPECT_EQ(results["abort"], Json::parse(R"({"first":"data: first\n\n","next":"Request cancelled"})"));
  EXPECT_EQ(results["refused"], (Json{{"thrown", "url not allowed on the configured scope: http://192.168.1.1/"}}));
  EXPECT_EQ(results["unauthorized"], Json::parse(R"({"status":401,"statusText":"Unauthorized","ok":false})"));
  // Everything the page opened is freed: the streams read to their end, the aborted one cancelled,
  // the unread 401 body with the page.
  page.app().forget_page("main");
  EXPECT_EQ(resources::table(page.app()).size(), 0u);
}

}  // namespace
}  // namespace dk::framework::http
