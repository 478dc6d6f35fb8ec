#include "libs/http/client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "libs/http/testing/http_server.hpp"

namespace dk::http {
namespace {

using dk::testing::Connection;
using dk::testing::HttpServer;
using dk::testing::Request;

TEST(HttpAddresses, LogsShowSchemeHostAndPathOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://host.example/models/a.bin?token=secret#frag", "https://host.example/models/a.bin"},
      {"https://user:pw@host.example:8443/p?k=v", "https://host.example:8443/p"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
      {"not a url", ""},
  };
  for (const auto& [url, logged] : cases) EXPECT_EQ(logged_form(url), logged) << url;
}

// The stall bound is for a dead server: a transfer paused because its reader is busy is not dead.
TEST(HttpClient, AReaderThatFallsBehindIsNotAStall) {
  HttpServer server;
  const std::string body(3 * Transfer::kBufferLimit, 'b');
  server.route("/big", [&](const Request&, Connection& c) { c.respond(200, body); });
  RequestSpec spec;
  spec.url = server.url("/big");
  spec.timeouts.stall = std::chrono::seconds(1);
  auto transfer = client().start(std::move(spec));
  ASSERT_TRUE(transfer);
  ASSERT_TRUE((*transfer)->head());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the transfer pauses meanwhile
  std::size_t received = 0;
  while (true) {
    auto piece = (*transfer)->read();
    ASSERT_TRUE(piece) << piece.error().message;
    if (piece->empty()) break;
    received += piece->size();
  }
  EXPECT_EQ(received, body.size());
}

}  // namespace
}  // namespace dk::http
