#include <gtest/gtest.h>

#include <mutex>

#include "app/deep_link.hpp"
#include "libs/tracing-config/log.hpp"

using namespace dk;
using dk::framework::Url;

namespace {

std::string route(const char* link) {
  auto url = Url::parse(link);
  EXPECT_TRUE(url) << link;
  return url ? app::route_for(*url) : "";
}

TEST(DeepLinkRoute, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"zoverurevar://open/notification?event_id=42", "/app/note/event/42"},
      {"zoverurevar://open/notification?event_id=a%20b&event_id=c", "/app/note/event/c"},
      {"zoverurevar://open/notification?x=1&event_id=", "/app/note/event/"},
      {"zoverurevar://open/notification?foo=1", "/app/new?record=true"},
      {"zoverurevar://open/notification?", "/app/new?record=true"},
      {"zoverurevar://open/notification?event_idx=1", "/app/new?record=true"},
      {"zoverurevar://open/notification", "/app/new?record=false"},
      {"zoverurevar://notification?event_id=42", "/app/new?record=false"},
      {"zoverurevar://open/Notification?event_id=42", "/app/new?record=false"},
      {"zoverurevar://open/notification/?event_id=42", "/app/new?record=false"},
      {"zoverurevar://open/other?event_id=42", "/app/new?record=false"},
      {"zoverurevar:/notification?event_id=7", "/app/note/event/7"},
      {"https://example.com/notification?event_id=9#x", "/app/note/event/9"},
      // The id is one path segment: it cannot start a query, a fragment or another route.
      {"zoverurevar://open/notification?event_id=1%3Fa%3D2%23f", "/app/note/event/1%3Fa%3D2%23f"},
      {"zoverurevar://open/notification?event_id=..%2F..%2Fsettings", "/app/note/event/..%2F..%2Fsettings"},
      {"zoverurevar://open/notification?event_id=..", "/app/note/event/"},
      {"zoverurevar://open/notification?event_id=a+b%25c", "/app/note/event/a%20b%25c"},
      {"zoverurevar://open/notification?event_id=%E6%97%A5", "/app/note/event/%E6%97%A5"},
  };
  for (const auto& [link, expected] : cases) EXPECT_EQ(route(link), expected) << link;
}

TEST(DeepLinkPayload, OnlyAJsonArrayOfUrlsIsRead) {
  auto first = app::first_url(" \n[\"zoverurevar://a/notification?event_id=1\", \"zoverurevar://b/x\"]\t");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->host(), "a");
  for (const char* bad : {"", "[]", "{}", "\"zoverurevar://a\"", "[1]", "[\"zoverurevar://a\", 2]",
                          "[\"not a url\"]", "[\"zoverurevar://a\"] x", "not json"}) {
    EXPECT_FALSE(app::first_url(bad)) << bad;
  }
}

struct Recorder {
  std::vector<std::string> calls;
  bool show_fails = false;
  app::MainWindow window() {
    return {[this](framework::App&) {
              calls.push_back("show");
              if (show_fails) throw std::runtime_error("no window");
            },
            [this](framework::App&, const std::string& route) { calls.push_back("navigate " + route); }};
  }
};

class DeepLinkHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    log::install_for_testing(log::build_filter(nullptr), false, [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
    app_ = framework::AppBuilder().build();
  }
  void TearDown() override { log::uninstall_for_testing(); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::shared_ptr<framework::App> app_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(DeepLinkHandler, ShowsThenNavigatesAndLogsOnlyWhereTheLinkLeads) {
  Recorder rec;
  app::handle_deep_link(*app_, R"(["zoverurevar://alice:hunter2@open:81/notification?event_id=42&t=s3cr3t#frag-x"])",
                        rec.window());
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"show", "navigate /app/note/event/42"}));
  auto log = lines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(R"(deeplink: Url { scheme: "zoverurevar", host: Some("open"), path: "/notification" })"),
            std::string::npos)
      << log[0];
  for (const char* hidden : {"alice", "hunter2", "81", "event_id", "42", "s3cr3t", "frag-x"})
    EXPECT_EQ(log[0].find(hidden, log[0].find("deeplink: ")), std::string::npos) << hidden;
}

TEST_F(DeepLinkHandler, ShowFailureStopsBeforeNavigation) {
  Recorder rec;
  rec.show_fails = true;
  app::handle_deep_link(*app_, R"(["zoverurevar://open/x"])", rec.window());
  EXPECT_EQ(rec.calls, std::vector<std::string>{"show"});
  EXPECT_EQ(lines().size(), 1u);  // only the "deeplink: " record
}

TEST_F(DeepLinkHandler, UnreadablePayloadsDoNothingAndLogNothing) {
  Recorder rec;
  for (const char* payload : {"[]", "nope", "[\"::\"]"}) app::handle_deep_link(*app_, payload, rec.window());
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_TRUE(lines().empty());
}

}  // namespace
