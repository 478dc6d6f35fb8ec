#include "framework/plugins/updater/release.hpp"

#include <gtest/gtest.h>

namespace dk::framework::updater {
namespace {

TEST(Release, VersionsAreComparedAsSemanticVersions) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  for (const Case& c : std::vector<Case>{
           {"1.4.5", "1.4.4", true},
           {"v1.5.0", "1.4.4", true},
           {"2.0.0", "1.99.99", true},
           {"1.4.4", "1.4.4", false},
           {"1.4.3", "1.4.4", false},
           {"1.4.10", "1.4.9", true},          // numbers, not texts
           {"1.4.4+build.7", "1.4.4", false},  // build metadata does not count
           {"1.5.0-beta.1", "1.4.4", true},
           {"1.4.4-rc.1", "1.4.4", false},  // a pre-release is older than its release
           {"1.4.4", "1.4.4-rc.1", true},
           {"1.4.4-rc.10", "1.4.4-rc.9", true},
           {"1.4.4-rc.1.a", "1.4.4-rc.1", true},
           {"1.4.4-beta", "1.4.4-alpha", true},
           {"1.4.4-1", "1.4.4-alpha", false},  // numeric identifiers rank below words
       }) {
    const auto a = parse_version(c.offered), b = parse_version(c.running);
    ASSERT_TRUE(a && b) << c.offered << " " << c.running;
    EXPECT_EQ(newer(*a, *b), c.newer) << c.offered << " vs " << c.running;
  }
  for (const char* bad : {"", "1.4", "1.4.4.4", "01.4.4", "1.4.x", "1.4.4-", "1.4.4-01", "1.4.4+", "1..4", "v"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(Release, DatesAreNormalisedRfc3339) {
  EXPECT_EQ(normalise_date("2024-05-01T10:00:00Z"), "2024-05-01T10:00:00Z");
  EXPECT_EQ(normalise_date("2024-05-01t10:00:00z"), "2024-05-01T10:00:00Z");
  EXPECT_EQ(normalise_date("2024-05-01T10:00:00.500Z"), "2024-05-01T10:00:00.5Z");
  EXPECT_EQ(normalise_date("2024-05-01T10:00:00.000+00:00"), "2024-05-01T10:00:00Z");
  EXPECT_EQ(normalise_date("2024-02-29T23:59:59-07:30"), "2024-02-29T23:59:59-07:30");
  for (const char* bad :
       {"2024-05-01", "2023-02-29T10:00:00Z", "2024-13-01T10:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:00:00",
        "2024-05-01T10:00:00+0200", "2024-05-01 10:00:00Z", "2024-05-01T10:00:00.Z"})
    EXPECT_FALSE(normalise_date(bad)) << bad;
}

TEST(Release, EndpointPlaceholdersAreFilled) {
  EXPECT_EQ(fill_endpoint("https://u.example/api/updates/latest?target={{target}}&arch={{arch}}&current_version="
                          "{{current_version}}",
                          "linux", "x86_64", "1.4.4"),
            "https://u.example/api/updates/latest?target=linux&arch=x86_64&current_version=1.4.4");
  EXPECT_EQ(fill_endpoint("https://u.example/%7B%7Btarget%7D%7D/{{arch}}/{{current_version}}", "linux", "aarch64",
                          "1.0.0+b.1"),
            "https://u.example/linux/aarch64/1.0.0%2Bb.1");
  EXPECT_EQ(build_arch(), "x86_64");
}

TEST(Release, AnswersInBothFormsAndTheirFaults) {
  auto dynamic = read_release(
      R"({"version":"v1.5.0","notes":"Fixes","pub_date":"2024-05-01T10:00:00Z","url":"https://u/p.tar.gz","signature":"c2ln"})",
      "linux-x86_64");
  ASSERT_TRUE(dynamic) << dynamic.error().message;
  EXPECT_EQ(dynamic->version, "1.5.0");
  EXPECT_EQ(dynamic->notes, "Fixes");
  EXPECT_EQ(dynamic->date, "2024-05-01T10:00:00Z");
  ASSERT_TRUE(dynamic->package);
  EXPECT_EQ(dynamic->package->url, "https://u/p.tar.gz");
  EXPECT_EQ(dynamic->raw.begin().key(), "version");  // the server's order is kept

  auto platforms =
      read_release(R"({"version":"1.5.0","platforms":{"darwin-aarch64":{"url":"https://u/m","signature":"m"},)"
                   R"("linux-x86_64":{"url":"https://u/l","signature":"l"}}})",
                   "linux-x86_64");
  ASSERT_TRUE(platforms);
  EXPECT_EQ(platforms->package->url, "https://u/l");
  EXPECT_FALSE(platforms->notes);
  EXPECT_FALSE(platforms->date);
  auto elsewhere =
      read_release(R"({"version":"1.5.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})", "linux-x86_64");
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(elsewhere->package);

  struct Bad {
    const char* body;
    const char* error;
  };
  for (const Bad& b : std::vector<Bad>{
           {"not json", "error decoding response body"},
           {"[1]", "invalid type: sequence, expected a map"},
           {R"({"url":"u","signature":"s"})", "missing field `version`"},
           {R"({"version":"1.x","url":"u","signature":"s"})", "invalid semantic version `1.x`"},
           {R"({"version":"1.5.0","signature":"s"})", "missing field `url`"},
           {R"({"version":"1.5.0","url":"u","signature":"s","notes":3})",
            "invalid type: integer `3`, expected a string for `notes`"},
           {R"({"version":"1.5.0","url":"u","signature":"s","pub_date":"May 1"})",
            "invalid value for `pub_date`: `May 1` is not an RFC 3339 time"},
           {R"({"version":"1.5.0","platforms":{"linux-x86_64":{"url":"u"}}})", "missing field `signature`"},
       }) {
    auto r = read_release(b.body, "linux-x86_64");
    ASSERT_FALSE(r) << b.body;
    EXPECT_EQ(r.error().message, b.error) << b.body;
  }
}

}  // namespace
}  // namespace dk::framework::updater
