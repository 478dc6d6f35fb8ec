#include "plugins/misc/location.hpp"

#include <gtest/gtest.h>

#include "libs/tracing-config/log.hpp"
#include "libs/http/testing/http_server.hpp"

namespace dk::misc {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::HttpServer;
using testing::Request;

std::string error_of(const Result<LocationInfo>& r) {
  return r ? "<succeeded>" : r.error().message;
}

TEST(Location, RegionFromTheCountryOfTheDataObject) {
  const std::pair<const char*, LocationInfo> found[] = {
      {R"({"data":{"country":"CN","city":"Hangzhou"},"code":0})", {"CN", "mainland"}},
      {R"({"data":{"country":"cn"}})", {"cn", "overseas"}},
      {R"({"data":{"country":"CHN"}})", {"CHN", "overseas"}},
      {R"({"data":{"country":""}})", {"", "overseas"}},
      {R"({"data":{"country":"DE"}})", {"DE", "overseas"}},
  };
  for (const auto& [body, info] : found) {
    const auto r = parse_location(body);
    ASSERT_EQ(error_of(r), "<succeeded>") << body;
    EXPECT_EQ(r.value(), info);
  }
  for (const char* body : {R"({"country":"CN"})", R"({"data":{"country":86}})", R"({"data":null})", "CN",
                           "", R"([{"data":{"country":"CN"}}])"}) {
    EXPECT_EQ(error_of(parse_location(body)), "error decoding response body") << body;
  }
}

class LocationServer : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Filter filter;
    ASSERT_TRUE(log::Filter::parse("info", filter));
    log::install_for_testing(filter, false, [this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override { log::uninstall_for_testing(); }
  std::string url() const { return server.url("/base/support/location"); }
  HttpServer server;
  std::vector<std::string> lines;
};

TEST_F(LocationServer, AnswersAndLogsTheResponse) {
  server.route("/base/support/location", [](const Request&, Connection& c) {
    c.respond(200, R"({"data":{"country":"CN"}})", {"Content-Type: application/json"});
  });
  const auto r = get_user_location(url());
  ASSERT_EQ(error_of(r), "<succeeded>");
  EXPECT_EQ(r.value(), (LocationInfo{"CN", "mainland"}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("get_user_location response: Response { url: \"" + url() +
                          "\", status: 200, headers: {\"content-length\": \"25\", \"content-type\": "
                          "\"application/json\", \"connection\": \"close\"} }"),
            std::string::npos)
      << lines[0];
}

TEST_F(LocationServer, FailuresAnswerTheirTexts) {
  server.route("/base/support/location", [](const Request& r, Connection& c) {
    if (r.target.find("busy") != std::string::npos) c.respond(503, "busy");
    else if (r.target.find("flat") != std::string::npos) c.respond(200, R"({"country":"CN"})");
    else c.pause(60s);
  });
  EXPECT_EQ(error_of(get_user_location(url() + "?busy")), "HTTP error: 503 Service Unavailable");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("status: 503"), std::string::npos);
  EXPECT_EQ(error_of(get_user_location(url() + "?flat")), "error decoding response body");

  http::Timeouts short_bounds;
  short_bounds.total = 1500ms;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(get_user_location(url(), short_bounds)), "error sending request for url (" + url() + ")");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(error_of(get_user_location("ftp://127.0.0.1/base/support/location")),
            "builder error for url (ftp://127.0.0.1/base/support/location)");
}

}  // namespace
}  // namespace dk::misc
