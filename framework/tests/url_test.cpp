#include <gtest/gtest.h>

#include "framework/url.hpp"

using namespace dk::framework;

namespace {

struct UrlCase {
  const char* input;
  const char* href;  // null: not a valid URL
  const char* host;  // null: no authority
  const char* path;
  const char* query;  // null: no query
};

TEST(Url, ParsesPartsAndSerialises) {
  const UrlCase cases[] = {
      {"zoverurevar://open/notification?event_id=42", "zoverurevar://open/notification?event_id=42", "open",
       "/notification", "event_id=42"},
      {"zoverurevar://notification?event_id=42", "zoverurevar://notification?event_id=42", "notification", "",
       "event_id=42"},
      {"zoverurevar://open/notification?", "zoverurevar://open/notification?", "open", "/notification", ""},
      {"zoverurevar://open/notification", "zoverurevar://open/notification", "open", "/notification", nullptr},
      {"ZOVERUREVAR://Open/a/./b/../notification", "zoverurevar://Open/a/notification", "Open", "/a/notification",
       nullptr},
      {"zoverurevar://open/%2e%2E/x", "zoverurevar://open/x", "open", "/x", nullptr},
      {"zoverurevar://open/a b?c d#e f", "zoverurevar://open/a%20b?c%20d#e%20f", "open", "/a%20b", "c%20d"},
      {"zoverurevar:/notification?x", "zoverurevar:/notification?x", nullptr, "/notification", "x"},
      {"zoverurevar:notification", "zoverurevar:notification", nullptr, "notification", nullptr},
      {"  zoverurevar://o\tpen/x\n ", "zoverurevar://open/x", "open", "/x", nullptr},
      {"HTTPS://Example.COM:443/a\\b", "https://example.com/a/b", "example.com", "/a/b", nullptr},
      {"http://example.com", "http://example.com/", "example.com", "/", nullptr},
      {"https://user:secret@example.com:8443/", "https://user:secret@example.com:8443/", "example.com", "/", nullptr},
      {"zoverurevar://[::1]:9/", "zoverurevar://[::1]:9/", "[::1]", "/", nullptr},
      // Not URLs.
      {"", nullptr, nullptr, nullptr, nullptr},
      {"open/notification", nullptr, nullptr, nullptr, nullptr},
      {"1abc://x", nullptr, nullptr, nullptr, nullptr},
      {"zoverurevar://open:99999/x", nullptr, nullptr, nullptr, nullptr},
      {"zoverurevar://open:8a/x", nullptr, nullptr, nullptr, nullptr},
      {"zoverurevar://op en/x", nullptr, nullptr, nullptr, nullptr},
      {"zoverurevar://user@/x", nullptr, nullptr, nullptr, nullptr},
      {"https://", nullptr, nullptr, nullptr, nullptr},
      {"https:///x", "https://x/", "x", "/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->host().has_value(), c.host != nullptr);
    if (c.host) {
      EXPECT_EQ(*url->host(), c.host);
    }
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query().has_value(), c.query != nullptr);
    if (c.query) {
      EXPECT_EQ(*url->query(), c.query);
    }
  }
}

TEST(Url, CredentialsAndPort) {
  auto url = Url::parse("zoverurevar://me:pa%20ss@host:8080/p");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username(), "me");
  EXPECT_EQ(url->password(), "pa%20ss");
  EXPECT_EQ(url->port(), 8080);
  EXPECT_FALSE(Url::parse("zoverurevar://host/")->password().has_value());
  EXPECT_FALSE(Url::parse("https://host:443/")->port().has_value());  // the default port is dropped
}

TEST(Url, FormDecoding) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_form_urlencoded("event_id=a%20b&event_id=c"), (Pairs{{"event_id", "a b"}, {"event_id", "c"}}));
  EXPECT_EQ(parse_form_urlencoded("a+b=c+d&&flag&x=1=2"), (Pairs{{"a b", "c d"}, {"flag", ""}, {"x", "1=2"}}));
  EXPECT_EQ(parse_form_urlencoded("k=%zz%4"), (Pairs{{"k", "%zz%4"}}));
  EXPECT_EQ(parse_form_urlencoded("k=%FF"), (Pairs{{"k", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(parse_form_urlencoded(""), Pairs{});
}

}  // namespace
